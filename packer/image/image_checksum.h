// PE's image checksum: a 16-bit one's-complement-style sum of the file with the
// checksum field taken as 0, plus the file's length. Its parts can be summed apart
// and joined, so that the data part is summed as it is written.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct image_checksum {
    uint64_t sum = 0;
    uint64_t position = 0;
    int pending = -1;                // a byte waiting for its partner
    uint64_t skip_from = UINT64_MAX; // the 4 bytes of the checksum field

    void add(const char *bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            bool skipped = position >= skip_from && position - skip_from < 4;
            unsigned value = skipped ? 0 : static_cast<unsigned char>(bytes[i]);
            ++position;
            if (pending < 0) {
                pending = static_cast<int>(value);
                continue;
            }
            sum += static_cast<unsigned>(pending) | value << 8;
            sum = (sum & 0xFFFF) + (sum >> 16);
            pending = -1;
        }
    }
    // Joins the sum of the bytes that follow these, summed apart from position 0.
    // These must end at an even position (a PE head ends on its file alignment),
    // so that the bytes pair up as in one sum.
    void append(const image_checksum &next) {
        sum += next.sum;
        sum = (sum & 0xFFFF) + (sum >> 16);
        position += next.position;
        pending = next.pending;
    }
    uint32_t finish() {
        if (pending >= 0) {
            sum += static_cast<unsigned>(pending);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint32_t>(sum + position);
    }
};
