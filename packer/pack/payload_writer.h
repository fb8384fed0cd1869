// Writing a payload: the record stream, one Zstandard frame around it (or a
// sequence of independent frames), the zero byte and the length field
// (payload/payload_format.h has the layout).
#pragma once

#include "payload/payload_format.h" // payload_window_log_max

#include <functional>
#include <stdint.h>
#include <string>
#include <string_view>

// A record header, in the stream's own layout: the name (relative, components
// separated by backslashes) in UTF-16LE with its 0 unit, then the data size.
void append_record_header(std::string &out, const std::u16string &name, uint64_t data_size);
// The end marker that follows the last record.
void append_end_marker(std::string &out);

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
    // 0: the record stream in one frame. Otherwise it is cut every frame_size bytes
    // into independent frames, each with its content size (and checksum), which
    // a launcher decodes on several cores at once.
    uint64_t frame_size = 0;
};

// The number of threads the machine offers, at least 1 (2 when it cannot tell).
int default_thread_count(void);

// Called now and then with the count of stream bytes compressed so far.
typedef std::function<void(uint64_t done)> compression_progress;

// A stream handed over piece by piece: each call sets piece to the next bytes,
// which stay valid until the next call, or says the stream has ended, or that it
// failed, with a reason in error.
enum class source_step { piece, end, failed };
typedef std::function<source_step(std::string_view &piece, std::string &error)> stream_source;
// Takes the frame's bytes as they come; false when they cannot be kept.
typedef std::function<bool(const char *data, size_t size)> byte_sink;
// One frame without content size, with a content checksum unless settings say
// otherwise (descriptor 0x04, or 0x00 without; window 0x88 for window log 27),
// made from a source's pieces and handed to sink as it grows; or, with a
// frame_size, the frames of settings.frame_size stream bytes each (the last one
// shorter), each with its content size and its window fitted to it. Returns false
// with a reason when the library refuses, the source fails or the sink takes no more.
bool write_frame(const stream_source &source, const compression_settings &settings,
                 const byte_sink &sink, std::string &error,
                 const compression_progress &progress = nullptr);

// What follows a frame of frame_size bytes: the zero byte and the length field.
std::string payload_trailer(uint64_t frame_size);
