// The payload stream: one Zstandard frame decoded in place, through a fixed
// 131072-byte window, into a stream from which exact byte counts are read.
// A failure is returned: the line that would end the run.
#pragma once

#include "common/run_status.h"

#include <stddef.h>
#include <stdint.h>

enum : size_t { payload_window_size = 131072 };

extern const char message_no_memory[];   // "Error, couldn't allocate memory."
extern const char message_bad_payload[]; // "Error, couldn't decode attached data."

// Told after each decode call how many of the payload's bytes have been decoded,
// and of how many; none by default.
extern void (*payload_progress_listener)(uint64_t decoded, uint64_t total);
// Tells the listener again, for a caller that may wait a while between decodes
// (the parent, whose file writer may be behind).
void report_payload_progress(void);

// Sets up the decoder over length bytes at start, read where they lie; the
// memory failure's line when the window or the decoder cannot be had.
run_status open_payload_stream(const unsigned char *start, uint64_t length);
// Below this many bytes of input the machinery that speeds up a large unpack (the
// pages fetched ahead and given back, the writer thread) costs more than it saves,
// so a stream that small goes without; a test sets it to reach that machinery
// with small payloads.
extern uint64_t payload_large_input;
// Whether the open stream's input has at least payload_large_input bytes.
bool payload_input_is_large(void);
// The input lies in the launcher's own mapped image and is read once, front to
// back (the parent's run): when it is large, its pages are fetched ahead of the
// decoder and given back behind it, and what is left of them is given back when the
// stream is closed.
void read_payload_input_once(void);
// Copies exactly the next n (at least 1) decoded bytes to dst; the decoding
// failure's line when the frame is damaged or ends before them.
run_status read_payload_bytes(void *dst, uint64_t n);
// Decodes on to the end of the frame, discarding what comes, so that a frame with
// a content checksum is checked whole; a damaged frame, or one that ends before
// its end, is a decoding failure. For the parent, which has written every file.
run_status finish_payload_frame(void);
// Releases the decoder, then the window.
void close_payload_stream(void);
