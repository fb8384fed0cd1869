// Little-endian integers inside a byte string, as executable formats store them.
// Readers take an offset the caller has checked against the string's size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

// Byte i of the field is shifted left by 8 * i, so with width 2 the bytes 34 12 give 0x1234; at +
// width must lie within bytes and width be at most 8.
inline uint64_t get_le(const std::string &bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}
inline uint16_t get16(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(get_le(bytes, at, 2));
}
inline uint32_t get32(const std::string &bytes, size_t at) {
    return static_cast<uint32_t>(get_le(bytes, at, 4));
}
inline uint64_t get64(const std::string &bytes, size_t at) {
    return get_le(bytes, at, 8);
}

inline void set_le(std::string &bytes, size_t at, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}
// Grows bytes by width zeros, then fills them low byte first.
inline void append_le(std::string &bytes, size_t width, uint64_t value) {
    bytes.append(width, '\0');
    set_le(bytes, bytes.size() - width, width, value);
}

// Rounds up to a multiple of a nonzero alignment: align_up(0x1234, 0x1000) is 0x2000, and 0x2000
// stays 0x2000.
inline uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}
