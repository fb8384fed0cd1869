/*
 * Builds test payloads in memory: records become a stream of header-plus-data entries closed by an
 * end marker. The stream is compressed into one frame through the packer's frame writer, and the
 * frame is wrapped with the magic and a trailer sized from it.
 */
#include "tests/support/payload_fixture.h"

#include <stdlib.h>

std::string encode_record_stream(const std::vector<payload_record> &records) {
    std::string stream;
    for (const payload_record &record : records) {
        append_record_header(stream, record.name, record.data.size());
        stream += record.data;
    }
    append_end_marker(stream);
    return stream;
}

bool compress_frame(const std::string &stream, const compression_settings &settings,
                    std::string &frame, std::string &error) {
    bool handed = false;
    // Hands the whole stream over as one piece on the first call and reports the end on every
    // later call, so the writer sees exactly one piece.
    stream_source source = [&](std::string_view &piece, std::string &) {
        if (handed) {
            return source_step::end;
        }
        handed = true;
        piece = stream;
        return source_step::piece;
    };
    byte_sink append = [&frame](const char *data, size_t size) {
        frame.append(data, size);
        return true;
    };
    // Cleared first so that a string reused by the caller holds only this frame.
    frame.clear();
    return write_frame(source, settings, append, error);
}

std::string wrap_payload(const std::string &frame) {
    return payload_magic + frame + payload_trailer(frame.size());
}

std::string make_payload(const std::string &record_stream, int window_log) {
    compression_settings settings;
    settings.level = 3;
    settings.window_log = window_log;
    settings.long_distance_matching = false;
    std::string frame, error;
    if (!compress_frame(record_stream, settings, frame, error)) {
        abort();
    }
    return wrap_payload(frame);
}

std::string mixed_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t s = seed * 2654435761u + 1;
    static const char words[] = "the launcher carries the whole application inside ";
    for (size_t i = 0; i < size; ++i) {
        // The state advances on every byte, text or noise, so the noise at an index depends only
        // on seed and index. For example, i = 5000 gives (5000 >> 12) & 1 = 1, which is noise,
        // while i = 100 gives 0 and so words[100 % 50].
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        // Stretches of text alternate with stretches of noise every 4 KiB.
        bytes[i] = ((i >> 12) & 1) ? static_cast<char>(s & 0xFF) : words[i % (sizeof words - 1)];
    }
    return bytes;
}
