// The payload's byte layout, for the launcher that reads it and the packer and
// tests that write it: the magic "QZV", one Zstandard frame, a zero byte and the
// 8-byte little-endian count of the bytes before it. The frame holds the record
// stream: each record a name in UTF-16LE ending with a 0 unit, the data size as
// 8 bytes little-endian, the data; a lone 0 unit ends the stream.
#pragma once

#include "common/run_status.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr char payload_magic[] = "QZV";

enum : size_t {
    payload_magic_size = sizeof payload_magic - 1,
    payload_length_field_size = 8,
    payload_trailer_size = 1 + payload_length_field_size, // the zero byte and the length field
    // What a payload holds besides its frame.
    payload_overhead = payload_magic_size + payload_trailer_size,
    record_name_unit_size = 2, // one UTF-16LE unit; a 0 unit ends a name, a lone one the stream
    record_size_field_size = 8,
};

// The launcher's decoder keeps libzstd's default limit on a frame's window
// (ZSTD_WINDOWLOG_LIMIT_DEFAULT), so no frame may need more.
enum : int { payload_window_log_max = 27 };

// The length field of a payload whose frame has frame_size bytes.
inline constexpr uint64_t payload_length_field(uint64_t frame_size) {
    return payload_magic_size + frame_size + 1;
}

// The size of one record header: the name of name_units UTF-16 units, its 0 unit
// and the size field.
inline constexpr uint64_t record_header_size(uint64_t name_units) {
    return record_name_unit_size * (name_units + 1) + record_size_field_size;
}

extern const char message_no_payload_header[]; // "Error, couldn't find attached data header."

// The payload in the launcher's read-only data, placed there when it is packed
// (build/image_data.h tells how).
extern "C" const unsigned char *const &onefile_payload;
extern "C" const uint64_t &onefile_payload_size;

// Sets *start to the read position of the frame (payload_magic_size) when the
// payload begins with the magic; otherwise gives the header message's failure.
run_status check_payload_magic(const unsigned char *payload, uint64_t length, size_t *start);
