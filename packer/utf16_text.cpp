/*
 * Converts text between UTF-8 and UTF-16 in memory, with no shared state. utf8_to_utf16 decodes
 * one sequence at a time to a code point and rejects malformed, truncated, overlong, surrogate or
 * out-of-range input. It splits code points above 0xFFFF into surrogate pairs. utf16_to_utf8 joins
 * a high surrogate followed by a low one and re-encodes each code point in one to four bytes.
 */
#include "packer/utf16_text.h"

#include <stdint.h>

bool utf8_to_utf16(const std::string &text, std::u16string &out) {
    // Cleared first, so after a false return out holds the units decoded before the bad sequence.
    out.clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code;
        size_t length;
        // The lead byte sets the length and keeps its payload bits; 0xE2 matches 1110xxxx, so code
        // starts at 0x02 with length 3, while a stray continuation byte or 0xF8 and above falls to
        // the else.
        if (c < 0x80) {
            code = c, length = 1;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F, length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F, length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07, length = 4;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so text[i + k] stays inside the string.
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // E2 82 AC: 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, it rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
        static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        if (code >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
            // 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

std::string utf16_to_utf8(const std::u16string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        // Only a high surrogate directly followed by a low one forms a pair; ++i then skips the
        // consumed low unit.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // The range picks the byte count; 0x20AC gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that
        // is E2 82 AC.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}
