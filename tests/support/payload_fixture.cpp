#include "tests/support/payload_fixture.h"

#include <stdlib.h>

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
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        // Stretches of text alternate with stretches of noise every 4 KiB.
        bytes[i] = ((i >> 12) & 1) ? static_cast<char>(s & 0xFF) : words[i % (sizeof words - 1)];
    }
    return bytes;
}
