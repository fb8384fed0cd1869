#include "packer/payload_writer.h"

// ZSTD_getFrameProgression, for the progress bar: part of the library's
// advanced interface, exported by its shared and static builds alike.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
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

std::string encode_record_stream(const std::vector<payload_record> &records) {
    std::string out;
    for (const payload_record &record : records) {
        for (char16_t unit : record.name) {
            append_le16(out, unit);
        }
        append_le16(out, 0);
        append_le64(out, record.data.size());
        out += record.data;
    }
    append_le16(out, 0);
    return out;
}

int default_thread_count(void) {
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 2 : static_cast<int>(std::min(count, 64u));
}

bool compress_frame(const std::string &stream, const compression_settings &settings,
                    std::string &frame, std::string &error, const compression_progress &progress) {
    ZSTD_CCtx *context = ZSTD_createCCtx();
    if (context == nullptr) {
        error = "cannot create the compressor";
        return false;
    }
    size_t result = 0;
    auto set = [&](ZSTD_cParameter parameter, int value) {
        if (!ZSTD_isError(result)) {
            result = ZSTD_CCtx_setParameter(context, parameter, value);
        }
    };
    set(ZSTD_c_compressionLevel, settings.level);
    set(ZSTD_c_windowLog, settings.window_log);
    set(ZSTD_c_contentSizeFlag, 0);
    set(ZSTD_c_checksumFlag, 0);
    set(ZSTD_c_dictIDFlag, 0);
    if (settings.long_distance_matching) {
        set(ZSTD_c_enableLongDistanceMatching, 1);
    }
    if (settings.threads > 0) {
        set(ZSTD_c_nbWorkers, settings.threads);
    }
    if (ZSTD_isError(result)) {
        error = ZSTD_getErrorName(result);
        ZSTD_freeCCtx(context);
        return false;
    }
    frame.clear();
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    // Fed in streaming form, the compressor never learns the size in advance, so it
    // keeps the window it was given instead of fitting a smaller one to the data:
    // the first call must continue, never end, even when one piece holds it all.
    // Pieces of 1 MiB let the progress be told; the compressor cuts its blocks and
    // jobs by its own sizes, so the pieces change nothing in the frame.
    const size_t piece = 1 << 20;
    ZSTD_inBuffer input = {stream.data(), 0, 0};
    for (;;) {
        input.size = std::min(stream.size(), input.pos + piece);
        bool feeding = input.pos < stream.size();
        ZSTD_outBuffer output = {&chunk[0], chunk.size(), 0};
        size_t remaining =
            ZSTD_compressStream2(context, &output, &input, feeding ? ZSTD_e_continue : ZSTD_e_end);
        if (ZSTD_isError(remaining)) {
            error = ZSTD_getErrorName(remaining);
            ZSTD_freeCCtx(context);
            return false;
        }
        frame.append(chunk.data(), output.pos);
        if (progress) {
            progress(ZSTD_getFrameProgression(context).consumed);
        }
        if (!feeding && remaining == 0) {
            break;
        }
    }
    ZSTD_freeCCtx(context);
    return true;
}

std::string wrap_payload(const std::string &frame) {
    std::string payload = "QZV";
    payload += frame;
    payload.push_back('\0');
    append_le64(payload, 4 + frame.size());
    return payload;
}
