// A payload whose record stream lies in several independent frames, each stating
// its size, decoded on every core: decoder threads decode whole frames into
// buffers of their own, and the stream reader takes them back in the stream's
// order. Nothing here ends the process: the reader reports what goes wrong.
#pragma once

#include <stddef.h>

// Decoded frames held at once, in bytes: the decoders' buffers. With the payload
// mapped and 16 MiB for the rest, a run stays within 2^27 bytes plus the payload,
// as a single frame's 2^27-byte history keeps it.
enum : size_t { frame_buffers_budget = size_t(96) << 20 };

// Starts the decoders over length bytes at start (the frames, then the payload's
// trailer) when the first frame states its size, is small enough that two buffers
// fit the budget, and is followed by another. False when the payload does not
// qualify or no thread or buffer could be had: nothing is left running, and the
// caller reads the stream as one. The frames are found one by one by walking their
// headers as the decoders take them. When fetch_pages is set, each frame's input
// pages are fetched before it is walked and given back once it is decoded.
bool start_frame_decoders(const unsigned char *start, size_t length, bool fetch_pages);

enum frame_outcome { frame_ready, frames_ended, frame_damaged, frame_not_apart };
// Waits for the next frame in stream order; frame_ready with its decoded bytes
// (valid until the next call) and the offset from start where its input ends.
// frame_damaged when it would not decode whole with its checksum, frame_not_apart
// when it is no frame the decoders take (no size, a larger one, a larger window,
// bytes that are no frame); both with the offset where it begins, and no more
// frames are decoded after it.
frame_outcome take_decoded_frame(const unsigned char **data, size_t *size, size_t *input_end);

// Stops the decoders, waits for them, and releases their buffers.
void stop_frame_decoders(void);
