// A windows launcher's splash image: a PNG made into the bitmap resource that its
// progress window shows, so that the launcher needs no image decoder of its own.
#pragma once

#include <string>

enum : int { splash_largest_width = 800, splash_largest_height = 600 };

// The resource's bytes (a bitmap information header and 24-bit rows, bottom row
// first) of the PNG at path, its transparency laid over the window's grey. False
// with "PATH: reason" when it is no PNG or larger than the largest size.
bool splash_bitmap(const std::string &path, std::string &bitmap, std::string &error);
