// Wide text as UTF-8, for applications of the launcher: run_code receives wide
// text, UTF-16 on Windows and UTF-32 elsewhere.
#pragma once

#include <string>
#include <wchar.h>

// Encodes each code unit as UTF-8; with a 2-byte wchar_t, a high surrogate followed by a low one
// is joined first, so D83D DE00 gives 0x1F600 and the four bytes F0 9F 98 80.
inline std::string utf8(const wchar_t *text) {
    std::string out;
    for (const wchar_t *p = text; *p != 0; ++p) {
        unsigned long c = static_cast<unsigned long>(*p);
        // Reading p[1] stays in bounds: at the text's end it is the terminator, which fails the
        // low-surrogate range, so a unit without a partner is encoded by itself.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 &&
            p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
