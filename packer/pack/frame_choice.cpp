#include "packer/pack/frame_choice.h"

namespace {

// Fast enough that the trial costs a fraction of the real compression, with the
// same window and long-distance matching, so that it sees the same repeats.
const int trial_level = 1;

bool compressed_size(const stream_source &source, compression_settings settings,
                     uint64_t frame_size, uint64_t &size, std::string &error) {
    settings.level = trial_level;
    settings.frame_size = frame_size;
    size = 0;
    return write_frame(
        source, settings,
        [&size](const char *, size_t count) {
            size += count;
            return true;
        },
        error);
}

} // namespace

bool choose_frame_size(const std::function<stream_source()> &make_source, uint64_t stream_size,
                       const compression_settings &settings, uint64_t &frame_size,
                       std::string &error) {
    frame_size = 0;
    if (stream_size < automatic_frames_threshold) {
        return true;
    }
    uint64_t one = 0, apart = 0;
    if (!compressed_size(make_source(), settings, 0, one, error) ||
        !compressed_size(make_source(), settings, automatic_frame_size, apart, error)) {
        return false;
    }
    if (apart * 1000 <= one * automatic_frames_size_limit) {
        frame_size = automatic_frame_size;
    }
    return true;
}
