#include "packer/pack/payload_writer.h"

#include "payload/payload_format.h"

// ZSTD_getFrameProgression, for the progress bar: part of the library's
// advanced interface, exported by its shared and static builds alike.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <thread>

static void append_le64(std::string &out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

static void append_le16(std::string &out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

void append_record_header(std::string &out, const std::u16string &name, uint64_t data_size) {
    for (char16_t unit : name) {
        append_le16(out, unit);
    }
    append_le16(out, 0);
    append_le64(out, data_size);
}

void append_end_marker(std::string &out) {
    append_le16(out, 0);
}

int default_thread_count(void) {
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 2 : static_cast<int>(std::min(count, 64u));
}

namespace {

struct compressor_free {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};
typedef std::unique_ptr<ZSTD_CCtx, compressor_free> compressor;

// Sets the frame's parameters; false with the library's reason when it refuses one.
bool configure(ZSTD_CCtx *context, const compression_settings &settings, std::string &error) {
    size_t result = 0;
    auto set = [&](ZSTD_cParameter parameter, int value) {
        if (!ZSTD_isError(result)) {
            result = ZSTD_CCtx_setParameter(context, parameter, value);
        }
    };
    set(ZSTD_c_compressionLevel, settings.level);
    set(ZSTD_c_windowLog, settings.window_log);
    set(ZSTD_c_contentSizeFlag, 0);
    set(ZSTD_c_checksumFlag, settings.checksum ? 1 : 0);
    set(ZSTD_c_dictIDFlag, 0);
    if (settings.long_distance_matching) {
        set(ZSTD_c_enableLongDistanceMatching, 1);
    }
    // A libzstd built without worker threads (the MinGW one) compresses on the
    // calling thread whatever the count.
    if (settings.threads > 0 && ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound > 0) {
        set(ZSTD_c_nbWorkers, settings.threads);
    }
    if (ZSTD_isError(result)) {
        error = ZSTD_getErrorName(result);
        return false;
    }
    return true;
}

// Compresses data, whole, as one frame that states its size, and hands its bytes
// to sink. The size lets the window shrink to the frame and tells a reader how
// much room the frame's bytes take before it decodes them.
bool write_sized_frame(ZSTD_CCtx *context, std::string_view data, std::string &chunk,
                       const byte_sink &sink, std::string &error) {
    size_t result = ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
    if (!ZSTD_isError(result)) {
        result = ZSTD_CCtx_setPledgedSrcSize(context, data.size());
    }
    ZSTD_inBuffer input = {data.data(), data.size(), 0};
    while (!ZSTD_isError(result)) {
        ZSTD_outBuffer output = {&chunk[0], chunk.size(), 0};
        result = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
        if (!ZSTD_isError(result) && output.pos > 0 && !sink(chunk.data(), output.pos)) {
            error = "the output cannot be written";
            return false;
        }
        if (result == 0) {
            return true;
        }
    }
    error = ZSTD_getErrorName(result);
    return false;
}

// The stream cut into frames of settings.frame_size bytes, the last one shorter
// (an empty stream is one empty frame). Each frame is gathered whole first: its
// size goes into its header.
bool write_independent_frames(ZSTD_CCtx *context, const stream_source &source,
                              const compression_settings &settings, const byte_sink &sink,
                              std::string &error, const compression_progress &progress) {
    size_t result = ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    if (ZSTD_isError(result)) {
        error = ZSTD_getErrorName(result);
        return false;
    }
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    std::string frame;
    std::string_view rest;
    uint64_t done = 0;
    for (bool ended = false; !ended;) {
        frame.clear();
        while (frame.size() < settings.frame_size) {
            if (rest.empty()) {
                source_step next = source(rest, error);
                if (next == source_step::failed) {
                    return false;
                }
                ended = next == source_step::end;
                if (ended) {
                    break;
                }
                continue;
            }
            size_t n = static_cast<size_t>(
                std::min<uint64_t>(rest.size(), settings.frame_size - frame.size()));
            frame.append(rest.data(), n);
            rest.remove_prefix(n);
        }
        if (frame.empty() && done > 0) {
            return true; // the stream ended with the last frame
        }
        if (!write_sized_frame(context, frame, chunk, sink, error)) {
            return false;
        }
        done += frame.size();
        if (progress) {
            progress(done);
        }
    }
    return true;
}

} // namespace

bool write_frame(const stream_source &source, const compression_settings &settings,
                 const byte_sink &sink, std::string &error, const compression_progress &progress) {
    compressor context(ZSTD_createCCtx());
    if (context == nullptr) {
        error = "cannot create the compressor";
        return false;
    }
    if (!configure(context.get(), settings, error)) {
        return false;
    }
    if (settings.frame_size != 0) {
        return write_independent_frames(context.get(), source, settings, sink, error, progress);
    }
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    // Fed in streaming form, the compressor never learns the size in advance, so it
    // keeps the window it was given instead of fitting a smaller one to the data:
    // every piece is fed to continue the frame, and only an empty last call ends it.
    // Steps of at most 1 MiB let the progress be told; the compressor cuts its
    // blocks and jobs by its own sizes, so neither steps nor pieces change the frame.
    const size_t step = 1 << 20;
    bool source_ended = false;
    ZSTD_inBuffer input = {nullptr, 0, 0};
    std::string_view rest;
    for (;;) {
        while (input.pos == input.size && rest.empty() && !source_ended) {
            source_step next = source(rest, error);
            if (next == source_step::failed) {
                return false;
            }
            source_ended = next == source_step::end;
        }
        if (input.pos == input.size && !rest.empty()) {
            size_t n = std::min(rest.size(), step);
            input = {rest.data(), n, 0};
            rest.remove_prefix(n);
        }
        bool feeding = input.pos < input.size;
        ZSTD_outBuffer output = {&chunk[0], chunk.size(), 0};
        size_t remaining = ZSTD_compressStream2(context.get(), &output, &input,
                                                feeding ? ZSTD_e_continue : ZSTD_e_end);
        if (ZSTD_isError(remaining)) {
            error = ZSTD_getErrorName(remaining);
            return false;
        }
        if (output.pos > 0 && !sink(chunk.data(), output.pos)) {
            error = "the output cannot be written";
            return false;
        }
        if (progress) {
            progress(ZSTD_getFrameProgression(context.get()).consumed);
        }
        if (!feeding && remaining == 0) {
            return true;
        }
    }
}

std::string payload_trailer(uint64_t frame_size) {
    std::string trailer(1, '\0');
    append_le64(trailer, payload_length_field(frame_size));
    return trailer;
}
