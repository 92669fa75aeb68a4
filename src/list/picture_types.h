#pragma once
// Which files of the bitmap folder "List all" shows: BMP files, or every picture type a sheet takes.
#include <string>
#include <vector>

// "*.bmp" alone, or with "All picture types" also the names of every other type the program reads:
// JPEG, PNG, GIF, HEIC/HEIF and AVIF, WebP, TIFF (and fax), EPS, Targa, PCX, RLA/RPF, Animator CEL/PIC, Dr. Halo CUT and the rest.
const std::vector<std::string>& PictureMasks(bool allPictureTypes);

// The names that match one of the masks, letter case aside, in their order.
std::vector<std::string> KeepMatching(const std::vector<std::string>& names, const std::vector<std::string>& masks);
