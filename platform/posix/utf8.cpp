/*
 * Converts between UTF-8 bytes and wide text without consulting the locale. decode_one checks one
 * sequence, refusing overlong forms, surrogates and values past U+10FFFF. decode and encode each
 * work in two modes: with a null out they only count, otherwise they write, so each _copy function
 * measures first, allocates length + 1 units and then fills. A byte that decode_one refuses
 * becomes U+DC00 plus the byte, and encode turns U+DC80..U+DCFF back into single bytes, so an
 * invalid byte string survives the round trip. Output that would overflow a given capacity ends
 * the process instead of being cut.
 */
#include "platform/posix/utf8.h"

#include "platform/end_process.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Length of the valid sequence at p and its code point, or 0 when p starts none.
static size_t decode_one(const unsigned char *p, uint32_t *code) {
    unsigned char c = p[0];
    size_t length;
    uint32_t value, minimum;
    // ASCII is its own code point; lead bytes 110xxxxx, 1110xxxx and 11110xxx start 2-, 3- and
    // 4-byte sequences, and continuation bytes or 0xF8..0xFF start none.
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        length = 2, value = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, value = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, value = c & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Each following byte must be 10xxxxxx and adds six bits; a terminating NUL fails this test,
    // so a sequence cut off at the end of the text is refused here without reading past it.
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    // minimum refuses overlong forms: C0 80 decodes to 0, below 0x80, so both bytes are later kept
    // one by one as U+DCC0 and U+DC80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code = value;
    return length;
}

static size_t decode(const char *text, wchar_t *out, size_t capacity) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t used = 0;
    while (*p != 0) {
        uint32_t code;
        size_t length = decode_one(p, &code);
        if (length == 0) {
            code = 0xDC00 + *p; // an undecodable byte, kept as itself
            length = 1;
        }
        if (out != nullptr) {
            // One unit is always kept for the terminator: capacity 3 takes two characters and
            // aborts on the third.
            if (used + 1 >= capacity) {
                platform_end_process(platform_end_abort);
            }
            out[used] = static_cast<wchar_t>(code);
        }
        ++used;
        p += length;
    }
    if (out != nullptr) {
        out[used] = 0;
    }
    // The count leaves out the terminator, so the _copy functions allocate one more.
    return used;
}

void utf8_to_wide(const char *text, wchar_t *out, size_t capacity) {
    // Even empty text needs one unit for its terminator, so a capacity of 0 aborts.
    if (capacity == 0) {
        platform_end_process(platform_end_abort);
    }
    decode(text, out, capacity);
}

wchar_t *utf8_to_wide_copy(const char *text) {
    // The counting pass sizes the block so that the writing pass with length + 1 units can never
    // abort.
    size_t length = decode(text, nullptr, 0);
    wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy == nullptr) {
        platform_end_process(platform_end_abort);
    }
    decode(text, copy, length + 1);
    return copy;
}

static size_t encode(const wchar_t *text, char *out, size_t capacity) {
    size_t used = 0;
    for (const wchar_t *p = text; *p != 0; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        unsigned char bytes[4];
        size_t length;
        // U+DC80..U+DCFF are escaped bytes 0x80..0xFF and go out as the byte itself; other
        // surrogates, U+DC00..U+DC7F among them, get an ordinary three-byte form.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes[0] = static_cast<unsigned char>(c - 0xDC00), length = 1;
        } else if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c), length = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            length = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            length = 3;
        } else if (c <= 0x10FFFF) {
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            length = 4;
        } else {
            // A value past U+10FFFF, where wchar_t can hold one, is replaced rather than written
            // as an invalid sequence.
            bytes[0] = 0xEF, bytes[1] = 0xBF, bytes[2] = 0xBD, length = 3; // U+FFFD
        }
        if (out != nullptr) {
            // As in decode, the terminator must still fit after these bytes.
            if (used + length >= capacity) {
                platform_end_process(platform_end_abort);
            }
            memcpy(out + used, bytes, length);
        }
        used += length;
    }
    if (out != nullptr) {
        out[used] = 0;
    }
    return used;
}

void wide_to_utf8(const wchar_t *text, char *out, size_t capacity) {
    if (capacity == 0) {
        platform_end_process(platform_end_abort);
    }
    encode(text, out, capacity);
}

char *wide_to_utf8_copy(const wchar_t *text) {
    size_t length = encode(text, nullptr, 0);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        platform_end_process(platform_end_abort);
    }
    encode(text, copy, length + 1);
    return copy;
}
