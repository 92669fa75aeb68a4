#include "list/title_file.h"

namespace {

const char kTitleKey[] = "Title";

// ":" is an ordinary file-name character here, so only "/" separates folders.
std::string AfterLastSlash(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string TTitleFile::Title(const std::string& entryText) const {
  return ini_.ReadString(entryText, kTitleKey, std::string());
}

void TTitleFile::SetTitle(const std::string& entryText, const std::string& title) {
  ini_.WriteString(entryText, kTitleKey, title);
}

std::string TTitleFile::CaptionTitle(const std::string& fullPath) const { return Title(AfterLastSlash(fullPath)); }
