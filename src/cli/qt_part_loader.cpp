#include "cli/qt_part_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "base/errors.h"
#include "store/program_folder.h"

#ifndef ZEMPLO_QT_PART_NAME
#error "ZEMPLO_QT_PART_NAME must name the module's file"
#endif
#ifndef ZEMPLO_QT_PART_INSTALL_DIR
#error "ZEMPLO_QT_PART_INSTALL_DIR must give the module's folder relative to the installed executable's"
#endif

namespace {

// Loading the part maps Qt and the libraries it brings, some 90 MB of address space, and runs their
// constructors, some of which abort the process (GLib) when an allocation fails. Under an address-space
// limit that leaves less room than this, the part is not loaded at all.
constexpr size_t kPartAddressSpace = size_t(128) << 20;

bool RoomForThePart() {
  void* room = mmap(nullptr, kPartAddressSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, kPartAddressSpace);
  return true;
}

}  // namespace

std::vector<std::string> QtPartCandidates(const std::string& exePath) {
  const size_t slash = exePath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : exePath.substr(0, slash);
  return {dir + "/" ZEMPLO_QT_PART_NAME, dir + "/" ZEMPLO_QT_PART_INSTALL_DIR "/" ZEMPLO_QT_PART_NAME};
}

int RunInQtPart(int argc, char** argv) {
  const std::string exe = ExecutablePath();
  std::string tried;
  for (const std::string& path : QtPartCandidates(exe)) {
    if (access(path.c_str(), F_OK) != 0) {
      tried += tried.empty() ? path : ", " + path;
      continue;
    }
    if (!RoomForThePart()) {
      std::fprintf(stderr, "zemplo: cannot load the window and text part: %s\n", EOutOfResources().what());
      return 1;
    }
    // Local: the part keeps its own copy of the core, apart from the executable's.
    void* part = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!part) {
      std::fprintf(stderr, "zemplo: cannot load the window and text part: %s\n", dlerror());
      return 1;
    }
    using Main = int (*)(int, char**);
    auto main = reinterpret_cast<Main>(dlsym(part, "zemplo_qt_main"));
    if (!main) {
      std::fprintf(stderr, "zemplo: %s is not this program's window and text part\n", path.c_str());
      return 1;
    }
    return main(argc, argv);
  }
  std::fprintf(stderr, "zemplo: the window and text part is missing (looked for %s)\n", tried.c_str());
  return 1;
}
