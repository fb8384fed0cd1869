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

// Walks the frame headers over length bytes at start (the frames, then the
// payload's trailer) and starts the decoders when there are at least two frames,
// every one with its size, a window the stream reader would accept, and small
// enough that two buffers fit the budget. False when they do not qualify or no
// thread or buffer could be had: nothing is left running, and the caller reads
// the stream as one. When fetch_pages is set, each frame's input pages are
// fetched before it decodes and given back after.
bool start_frame_decoders(const unsigned char *start, size_t length, bool fetch_pages);

enum frame_outcome { frame_ready, frames_ended, frame_damaged };
// Waits for the next frame in stream order; frame_ready with its decoded bytes
// (valid until the next call) and the offset from start where its input ends.
// frame_damaged when it would not decode whole with its checksum.
frame_outcome take_decoded_frame(const unsigned char **data, size_t *size, size_t *input_end);

// Stops the decoders, waits for them, and releases their buffers.
void stop_frame_decoders(void);
