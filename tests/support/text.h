// Text in tests: wide text shown as UTF-8 and made from ASCII; a windows program's
// output compared as lines.
#pragma once

#include <string>

// The text in UTF-8, through the launcher's own codec.
std::string utf8_of(const wchar_t *text);
inline std::string utf8_of(const std::wstring &text) {
    return utf8_of(text.c_str());
}

// ASCII text widened unit by unit; abort() on any other byte.
std::wstring widen_ascii(const std::string &text);

// The text with every CR taken out: a windows program's CR LF line ends read as LF.
std::string without_carriage_returns(std::string text);
