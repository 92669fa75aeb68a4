#include "list/folder.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& mask) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  std::string dir = folder.back() == '/' ? folder : folder + "/";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) names.clear();  // a half listing would look complete
      break;
    }
    // No FNM_PERIOD, so "*" also matches the leading dot of hidden files.
    if (::fnmatch(mask.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    struct stat st;
    if (::stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& mask,
                                         const TNameOrder& order) {
  std::vector<std::string> names = ListFolderFiles(folder, mask);
  if (order) std::stable_sort(names.begin(), names.end(), order);
  return names;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
