#pragma once
// Turning a BMP file in place, for the command line.
#include <string>

// Loads the BMP file at path, turns it by angle degrees clockwise (90, 180 or 270) and writes it
// back as a 24-bit BMP, atomically: until the new file is complete the old one stays whole. A
// picture in another pixel format (8-bit with palette, 32-bit, ...) is converted to 24-bit first.
// Throws Exception with a message naming the file when the angle is not one of the three, the file
// cannot be read or is not a valid BMP, or it cannot be replaced; the file is then left untouched.
void RotateBmpFile(const std::string& path, int angle);
