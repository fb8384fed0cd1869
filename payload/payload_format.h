// The payload's byte layout: the magic "QZV", one Zstandard frame, a zero byte
// and the 8-byte little-endian count of the bytes before it.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : size_t {
    payload_magic_size = 3,
    payload_trailer_size = 9, // the zero byte and the length field
};

extern const char payload_magic[payload_magic_size + 1];

extern const char message_no_payload_header[]; // "Error, couldn't find attached data header."

// The payload in the launcher's read-only data, placed there when it is packed
// (build/image_data.h tells how).
extern "C" const unsigned char *const &onefile_payload;
extern "C" const uint64_t &onefile_payload_size;

// Returns the read position of the frame (3) when the payload begins with the
// magic; otherwise writes the header message on standard output and exits with 2.
size_t check_payload_magic(const unsigned char *payload, uint64_t length);
