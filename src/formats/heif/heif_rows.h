#pragma once
// HEIF pictures (HEIC, AVIF) for the row readers' registry.
#include <memory>
#include <string>

#include "formats/picture_rows.h"

// Reads the file and its boxes and checks the declared size at once (failing as DecodeHeif does);
// libheif decodes only whole pictures, so the pixels are decoded when the first row is asked for and
// held, converted row by row, until the last. HeldBytes() counts the file and that decoding. The
// rows are DecodeHeif's, turned and mirrored already: Orientation() stays 1.
std::unique_ptr<TPictureRows> OpenHeifRows(const std::string& path, const TRowsRequest& request);
