// Wide text in tests: shown as UTF-8, made from ASCII.
#pragma once

#include <string>

// The text in UTF-8, through the launcher's own codec.
std::string utf8_of(const wchar_t *text);
inline std::string utf8_of(const std::wstring &text) {
    return utf8_of(text.c_str());
}

// ASCII text widened unit by unit; abort() on any other byte.
std::wstring widen_ascii(const std::string &text);
