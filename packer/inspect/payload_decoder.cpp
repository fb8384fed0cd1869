/*
 * Decodes a launcher's payload: a magic, one or more zstd frames holding the record stream, and a
 * trailer ending in a length. open checks the magic and trailer and sets up a decompression
 * context limited in window size. fill decompresses the next piece into buffer_, and read_exact
 * and read_data take bytes from it. After next reads a record header (a zero-terminated UTF-16
 * name and a size), read_data must consume that many data bytes before next is called again. An
 * empty name marks the end.
 */
#include "packer/inspect/payload_decoder.h"

#include "packer/record_limits.h" // record_name_limit
#include "payload/payload_format.h"

#include <zstd.h>

#include <algorithm>

namespace {

// Reads width bytes as a little-endian number. width must be at most 8.
uint64_t le(const char *bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

} // namespace

payload_frames count_payload_frames(const std::string &payload) {
    payload_frames frames;
    if (payload.size() < payload_overhead) {
        return frames;
    }
    const char *at = payload.data() + payload_magic_size;
    size_t left = payload.size() - payload_overhead;
    while (left > 0) {
        // The walk stops at the first bytes that do not form a complete frame, so count covers
        // only the frames before them.
        size_t size = ZSTD_findFrameCompressedSize(at, left);
        if (ZSTD_isError(size)) {
            break;
        }
        if (frames.count++ == 0) {
            unsigned long long stated = ZSTD_getFrameContentSize(at, size);
            // Values at or above ZSTD_CONTENTSIZE_ERROR are zstd's error and unknown markers, and
            // they are recorded as 0.
            frames.first_size = stated >= ZSTD_CONTENTSIZE_ERROR ? 0 : stated;
        }
        at += size;
        left -= size;
    }
    return frames;
}

payload_decoder::~payload_decoder() {
    ZSTD_freeDCtx(context_);
}

bool payload_decoder::open(const std::string &payload, std::string &error) {
    if (payload.size() < payload_overhead ||
        payload.compare(0, payload_magic_size, payload_magic) != 0) {
        error = std::string("the payload does not begin with ") + payload_magic;
        return false;
    }
    size_t length_at = payload.size() - payload_length_field_size;
    uint64_t length = le(&payload[length_at], payload_length_field_size);
    // The length field must equal the number of bytes before it, and the first trailer byte must
    // be zero.
    if (length != length_at || payload[payload.size() - payload_trailer_size] != 0) {
        error = "the payload's trailer does not match its length";
        return false;
    }
    context_ = ZSTD_createDCtx();
    // A frame of a larger window would fail in the launcher.
    if (context_ == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax,
                                                                   payload_window_log_max))) {
        error = "cannot create the decompressor";
        return false;
    }
    frame_ = payload.data() + payload_magic_size;
    frame_size_ = payload.size() - payload_overhead;
    buffer_.resize(ZSTD_DStreamOutSize());
    return true;
}

bool payload_decoder::fill(std::string &error) {
    // Input resumes at frame_pos_, so each call continues where the previous one stopped.
    ZSTD_inBuffer input = {frame_, frame_size_, frame_pos_};
    ZSTD_outBuffer output = {&buffer_[0], buffer_.size(), 0};
    // A frame's end is not the stream's when another frame follows: a payload may
    // hold the record stream in a sequence of independent frames.
    while (output.pos == 0 && !(frame_ended_ && input.pos == input.size)) {
        size_t result = ZSTD_decompressStream(context_, &output, &input);
        if (ZSTD_isError(result)) {
            error = std::string("the frame is damaged: ") + ZSTD_getErrorName(result);
            return false;
        }
        // A result of 0 means a frame just ended. When input remains, the next call decodes the
        // following frame.
        frame_ended_ = result == 0;
        // No output, no input left and a frame still open means the data stops mid-frame.
        if (!frame_ended_ && input.pos == input.size && output.pos == 0) {
            error = "the frame is cut short";
            return false;
        }
    }
    frame_pos_ = input.pos;
    buffer_pos_ = 0;
    buffer_end_ = output.pos;
    // Zero output here means every frame has ended and all input is used while a record still
    // needed bytes.
    if (buffer_end_ == 0) {
        error = "the frame ends inside the record stream";
        return false;
    }
    return true;
}

// The launcher stops reading at the end marker; a frame that goes on, or another
// one after it, is no payload this packer wrote, so listing and unpacking say so.
bool payload_decoder::frame_finished(std::string &error) {
    // more becomes true when decoded bytes remain after the end marker, whether already buffered
    // or produced by one more fill.
    bool more = buffer_pos_ != buffer_end_;
    if (!more && (!frame_ended_ || frame_pos_ != frame_size_)) {
        std::string reason;
        more = fill(reason);
        // When fill fails with everything consumed, nothing follows the marker and the call
        // succeeds. When a frame had ended but input remains, the following bytes did not decode
        // as a frame.
        if (!more && !(frame_ended_ && frame_pos_ == frame_size_)) {
            error =
                frame_ended_ ? "the payload has bytes between its frame and its trailer" : reason;
            return false;
        }
    }
    if (more) {
        error = "the frame goes on after the end marker";
        return false;
    }
    return true;
}

bool payload_decoder::read_exact(char *dst, size_t n, std::string &error) {
    while (n > 0) {
        if (buffer_pos_ == buffer_end_ && !fill(error)) {
            return false;
        }
        size_t take = std::min(n, buffer_end_ - buffer_pos_);
        std::copy(&buffer_[buffer_pos_], &buffer_[buffer_pos_] + take, dst);
        buffer_pos_ += take;
        dst += take;
        n -= take;
    }
    return true;
}

payload_decoder::step payload_decoder::next(std::u16string &name, uint64_t &size,
                                            std::string &error) {
    name.clear();
    for (;;) {
        char unit[record_name_unit_size];
        if (!read_exact(unit, record_name_unit_size, error)) {
            return failed;
        }
        // A zero unit ends the name. A name already at record_name_limit units with another unit
        // to come fails.
        char16_t value = static_cast<char16_t>(le(unit, record_name_unit_size));
        if (value == 0) {
            break;
        }
        if (name.size() == record_name_limit) {
            error = "a record name is longer than " + std::to_string(record_name_limit) + " units";
            return failed;
        }
        name.push_back(value);
    }
    // An empty name is the end marker, and frame_finished then requires that nothing follows it.
    if (name.empty()) {
        return frame_finished(error) ? end : failed;
    }
    char field[record_size_field_size];
    if (!read_exact(field, record_size_field_size, error)) {
        return failed;
    }
    size = le(field, record_size_field_size);
    return record;
}

bool payload_decoder::read_data(uint64_t size,
                                bool (*sink)(void *context, const char *bytes, size_t count),
                                void *context, std::string &error) {
    // A null sink skips the bytes. A sink returning false stops the read without setting error, so
    // the sink must keep its own reason. The data arrives in pieces no larger than buffer_.
    while (size > 0) {
        if (buffer_pos_ == buffer_end_ && !fill(error)) {
            return false;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(size, buffer_end_ - buffer_pos_));
        if (sink != nullptr && !sink(context, &buffer_[buffer_pos_], take)) {
            return false;
        }
        buffer_pos_ += take;
        size -= take;
    }
    return true;
}
