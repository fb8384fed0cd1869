// Writing a payload: the record stream, one Zstandard frame around it, the zero
// byte and the length field.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

struct payload_record {
    std::u16string name; // relative, components separated by backslashes
    std::string data;
};

// The record stream: each name in UTF-16LE with its 0 unit, the size as 8 bytes
// little-endian, the data; then the end marker.
std::string encode_record_stream(const std::vector<payload_record> &records);

struct compression_settings {
    int level = 19;
    int window_log = 27;
    int threads = 0; // 0: compress on the calling thread
    bool long_distance_matching = true;
};

// One frame without content size or checksum (descriptor 0x00, window 0x88 for
// window log 27). Returns false with a reason when the library refuses.
bool compress_frame(const std::string &stream, const compression_settings &settings,
                    std::string &frame, std::string &error);

// "QZV", the frame, a zero byte and the little-endian count of the bytes before it.
std::string wrap_payload(const std::string &frame);
