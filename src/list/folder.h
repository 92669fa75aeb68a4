#pragma once
// The bitmap folder on disk: listing its files and deleting one.
#include <string>
#include <vector>

// Names of the regular files (symbolic links followed) in folder whose names match mask ("*.bmp"),
// letter case aside, in the order the system enumerates them; nothing is sorted. Hidden files are
// found; subfolders are not. Names are kept byte for byte. A folder that is missing, cannot be read
// or fails part-way through gives an empty list.
std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& mask);

// Deletes the file at path at once (no bin, no question); false when it cannot be deleted. A folder
// is never removed.
bool DeleteFile(const std::string& path);
