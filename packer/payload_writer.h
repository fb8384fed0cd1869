// Writing a payload: the record stream, one Zstandard frame around it, the zero
// byte and the length field.
#pragma once

#include "payload/payload_format.h" // payload_window_log_max

#include <functional>
#include <stdint.h>
#include <string>
#include <string_view>
#include <vector>

struct payload_record {
    std::u16string name; // relative, components separated by backslashes
    std::string data;
};

// The record stream: each name in UTF-16LE with its 0 unit, the size as 8 bytes
// little-endian, the data; then the end marker.
std::string encode_record_stream(const std::vector<payload_record> &records);
// The same stream as byte ranges, without a copy of the data: each record's
// header (name, 0 unit, size) from headers, then its data where the record holds
// it; the end marker last. The ranges live as long as records and headers do.
std::vector<std::string_view> record_stream_pieces(const std::vector<payload_record> &records,
                                                   std::string &headers);

struct compression_settings {
    // On 50 MiB of libraries, sources and already-compressed files, level 6 gave a
    // frame 2% larger than level 9 that decoded about 12% faster; a launcher
    // decodes on every start, so decoding wins.
    int level = 6;
    int window_log = payload_window_log_max;
    // 0: compress on the calling thread (a libzstd built without threads can only
    // do that). The frame is the same for every count from 1 up, but not for 0.
    int threads = 0;
    bool long_distance_matching = true;
    // The launcher reads the frame to its end before the application runs, so a
    // payload damaged on its way never starts.
    bool checksum = true;
};

// The number of threads the machine offers, at least 1 (2 when it cannot tell).
int default_thread_count(void);

// Called now and then with the count of stream bytes compressed so far.
typedef std::function<void(uint64_t done)> compression_progress;

// One frame without content size, with a content checksum unless settings say
// otherwise (descriptor 0x04, or 0x00 without; window 0x88 for window log 27).
// Returns false with a reason when the library refuses.
bool compress_frame(const std::string &stream, const compression_settings &settings,
                    std::string &frame, std::string &error,
                    const compression_progress &progress = nullptr);

// The same frame made from the stream's pieces in order, appended to out: a
// payload is built in place, between start_payload and finish_payload.
bool append_frame(const std::vector<std::string_view> &pieces, const compression_settings &settings,
                  std::string &out, std::string &error,
                  const compression_progress &progress = nullptr);

// A stream handed over piece by piece: each call sets piece to the next bytes,
// which stay valid until the next call, or says the stream has ended, or that it
// failed, with a reason in error.
enum class source_step { piece, end, failed };
typedef std::function<source_step(std::string_view &piece, std::string &error)> stream_source;
// Takes the frame's bytes as they come; false when they cannot be kept.
typedef std::function<bool(const char *data, size_t size)> byte_sink;
// The same frame made from a source's pieces, handed to sink as it grows.
bool write_frame(const stream_source &source, const compression_settings &settings,
                 const byte_sink &sink, std::string &error,
                 const compression_progress &progress = nullptr);

// "QZV", the frame, a zero byte and the little-endian count of the bytes before it.
std::string wrap_payload(const std::string &frame);
// wrap_payload in two steps around a frame appended in place: the magic; then the
// zero byte and the length field.
void start_payload(std::string &payload);
void finish_payload(std::string &payload);
// What follows a frame of frame_size bytes: the zero byte and the length field.
std::string payload_trailer(uint64_t frame_size);
// No payload of a stream of stream_size bytes is larger than this.
uint64_t payload_size_bound(uint64_t stream_size);
