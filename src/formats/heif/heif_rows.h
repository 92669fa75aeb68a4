#pragma once
// HEIF pictures (HEIC, AVIF) for the row readers' registry.
#include <memory>
#include <string>

#include "formats/picture_rows.h"

// Reads the file and its boxes and checks the declared size at once (failing as DecodeHeif does). A
// grid of tiles without alpha is decoded a band of tiles at a time as its rows are asked for (see
// THeifPicture); other pictures libheif decodes only whole, so their pixels are decoded when the first
// row is asked for and held, converted row by row, until the last. HeldBytes() counts the file and the
// decoding (of the band, by bands). The rows are DecodeHeif's, turned and mirrored already:
// Orientation() stays 1.
std::unique_ptr<TPictureRows> OpenHeifRows(const std::string& path, const TRowsRequest& request);
