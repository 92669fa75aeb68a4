#include "store/program_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

bool IsWritableFolder(const std::string& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : std::string();
}

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules say a relative setting is to be ignored.
  std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
  std::string dir = base + "/zemplo";
  std::error_code ec;
  // A failure shows later, as the first write's own error.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

// An installed program sits in PREFIX/bin with its desktop entry in PREFIX/share/applications. Its
// folder belongs to the system's packages even when the user (root) may write to it.
static bool IsInstalled(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos || dir.compare(slash, std::string::npos, "/bin") != 0) return false;
  struct stat st;
  std::string entry = dir.substr(0, slash) + "/share/applications/zemplo.desktop";
  return ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramFolder(const std::string& exePath) {
  size_t slash = exePath.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = slash == 0 ? std::string("/") : exePath.substr(0, slash);
    if (IsWritableFolder(dir) && !IsInstalled(dir)) return dir;
  }
  return ConfigFolder();
}

static std::string InFolder(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string SettingsPath(const std::string& programFolder) { return InFolder(programFolder, "zemplo.ini"); }

std::string TitlePath(const std::string& programFolder) { return InFolder(programFolder, "zemplo.dat"); }
