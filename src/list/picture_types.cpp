#include "list/picture_types.h"

#include <fnmatch.h>

#include <algorithm>

const std::vector<std::string>& PictureMasks(bool allPictureTypes) {
  static const std::vector<std::string> bmp = {"*.bmp"};
  static const std::vector<std::string> all = {"*.bmp",  "*.jpg", "*.jpeg", "*.jpe",  "*.jfif", "*.png",
                                               "*.gif",  "*.webp", "*.tif", "*.tiff",
                                               "*.tga",  "*.win", "*.vst",  "*.vda",  "*.icb",
                                               "*.pcx",  "*.pcc", "*.scr",
                                               "*.rla",  "*.rpf", "*.cel", "*.pic", "*.cut",
                                               "*.sgi",  "*.rgb",  "*.rgba", "*.bw",
                                               "*.pbm",  "*.pgm",  "*.ppm",  "*.pnm",  "*.pam",
                                               "*.psd",  "*.pdd", "*.psb", "*.pcd",
                                               "*.psp",  "*.pspimage", "*.tub",
                                               "*.fax",  "*.eps",
                                               "*.heic", "*.heif", "*.hif", "*.avif"};
  return allPictureTypes ? all : bmp;
}

std::vector<std::string> KeepMatching(const std::vector<std::string>& names, const std::vector<std::string>& masks) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    // Matched as ListFolderFiles matches its mask: no FNM_PERIOD, so hidden files count too.
    if (std::any_of(masks.begin(), masks.end(),
                    [&](const std::string& m) { return ::fnmatch(m.c_str(), name.c_str(), FNM_CASEFOLD) == 0; }))
      kept.push_back(name);
  }
  return kept;
}
