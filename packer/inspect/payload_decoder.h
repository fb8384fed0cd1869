// Reading a payload back, record by record: the packer's own decoder, for
// listing and unpacking a launcher without running it.
#pragma once

#include <stdint.h>
#include <string>

struct ZSTD_DCtx_s;

// How the record stream lies in a payload: the frames that follow its magic, up
// to the first byte that is no frame, and the stream bytes the first one states
// (0 when it does not say, as one frame does not).
struct payload_frames {
    size_t count = 0;
    uint64_t first_size = 0;
};
payload_frames count_payload_frames(const std::string &payload);

class payload_decoder {
  public:
    payload_decoder() = default;
    payload_decoder(const payload_decoder &) = delete;
    payload_decoder &operator=(const payload_decoder &) = delete;
    ~payload_decoder();

    // Checks the magic, the zero byte and the length field, and starts the frame.
    // The payload must outlive the decoder.
    bool open(const std::string &payload, std::string &error);

    enum step { record, end, failed };
    // The next record's name and data size; end at the end marker, after which
    // the frame must end too.
    step next(std::u16string &name, uint64_t &size, std::string &error);
    // The current record's data, in pieces: calls sink(context, bytes, count)
    // until size bytes went through (a false from sink stops it); sink may be null.
    bool read_data(uint64_t size, bool (*sink)(void *context, const char *bytes, size_t count),
                   void *context, std::string &error);

  private:
    bool fill(std::string &error);
    bool frame_finished(std::string &error);
    bool read_exact(char *dst, size_t n, std::string &error);

    ZSTD_DCtx_s *context_ = nullptr;
    const char *frame_ = nullptr;
    size_t frame_size_ = 0, frame_pos_ = 0;
    bool frame_ended_ = false;
    std::string buffer_;
    size_t buffer_pos_ = 0, buffer_end_ = 0;
};
