// Payloads made in a test, with the packer's own record header and frame writer.
#pragma once

#include "packer/pack/payload_writer.h"

#include <string>
#include <vector>

struct payload_record {
    std::u16string name; // relative, components separated by backslashes
    std::string data;
};

// The record stream: each record's header and data, then the end marker.
std::string encode_record_stream(const std::vector<payload_record> &records);
// The packer's frame around a whole stream; false with a reason when libzstd refuses.
bool compress_frame(const std::string &stream, const compression_settings &settings,
                    std::string &frame, std::string &error);
// The magic, the frame, the zero byte and the length field.
std::string wrap_payload(const std::string &frame);
// A whole payload around the record stream, compressed at level 3, window log 27.
std::string make_payload(const std::string &record_stream, int window_log = 27);
// Deterministic bytes of mixed compressibility: text-like runs and noise.
std::string mixed_bytes(size_t size, unsigned seed);
