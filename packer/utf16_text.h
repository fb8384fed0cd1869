// Text conversions the packer needs: file names and build-time texts arrive as
// UTF-8 and travel as UTF-16.
#pragma once

#include <string>

// UTF-8 to UTF-16; false when text is no valid UTF-8.
bool utf8_to_utf16(const std::string &text, std::u16string &out);
std::string utf16_to_utf8(const std::u16string &text);
