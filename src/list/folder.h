#pragma once
// The bitmap folder on disk: listing its files and deleting one.
#include <functional>
#include <string>
#include <vector>

// An order of file names: true when a comes before b (a strict weak order).
using TNameOrder = std::function<bool(const std::string& a, const std::string& b)>;

// Names of the regular files (symbolic links followed) in folder whose names match mask ("*.bmp"),
// letter case aside, in the order the system enumerates them; nothing is sorted. Hidden files are
// found; subfolders are not. Names are kept byte for byte. A folder that is missing, cannot be read
// or fails part-way through gives an empty list.
std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& mask);

// The same names, sorted by order: the user sees the folder as the desktop's file manager shows it.
// The sort is stable, so names the order holds equal keep the enumeration's order.
std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& mask, const TNameOrder& order);

// Deletes the file at path at once (no bin, no question); false when it cannot be deleted. A folder
// is never removed.
bool DeleteFile(const std::string& path);
