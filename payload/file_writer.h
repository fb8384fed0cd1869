// The parent's file calls on a thread of their own, so that making directories,
// creating and writing files overlap with decoding. The calls run one after
// another in the order they are handed in, as the record loop would make them.
// A call that fails stops the writing; the thread that hands the calls in
// is told of it when it next hands one in, or when it waits with writer_finish, as
// the loop would have been at that record. Where no thread can be started
// (platform_start_writer_thread) or the payload is too small for a thread to pay
// (payload_input_is_large), each call runs as it is handed in.
#pragma once

#include "common/run_status.h"

#include <stddef.h>

enum : size_t { writer_chunk_capacity = 32768 };

// Opens the record's file at path (its directories first; checked_target, unless
// null, is the target directory, checked before the first file of a run, and must
// outlive the writing); the data calls that follow go to it.
// Each call that hands one in returns the failure of a call before it, once the
// calls handed in have run (as writer_finish does): nothing more is then handed in.
run_status writer_open_file(const wchar_t *path, const wchar_t *checked_target);
// The buffer for the next chunk of the open file's data, writer_chunk_capacity
// bytes, into *buffer, then handing it over with its length.
run_status writer_chunk(unsigned char **buffer);
void writer_write_chunk(size_t length);
run_status writer_close_file(void);
// Waits until every call handed in has run, closes a file that a failure or a stop
// in the middle of a record left open, and returns the failure of a call, if one
// failed (its line: the open or the write failure), which is then forgotten. A run
// that stops writing comes through here before its directory may be removed, so
// that the records before the stop are complete and nothing is written after it.
run_status writer_finish(void);
