// Bounded wide buffers: fixed arrays that always hold a NUL-terminated text. A
// capacity counts the terminator; a text that does not fit ends the process with
// abort(), it is never cut short.
#pragma once

#include <stddef.h>

// Capacities used across the launcher, in wide units including the terminator.
enum : size_t {
    variable_name_capacity = 40,
    record_name_capacity = 1024,
    path_capacity = 4096,
    own_path_capacity = 4097,
    folder_capacity = 1028, // a folder the system names: home, cache
    long_text_capacity = 32768,
};

// Appends text after the buffer's text. A null text or a result without room
// for the terminator ends the process with abort().
void append_wide_text(wchar_t *buffer, const wchar_t *text, size_t capacity);

// The same for 8-bit ASCII text, each byte widened on its own; a byte that is
// no ASCII character ends the process with abort().
void append_ascii_text(wchar_t *buffer, const char *text, size_t capacity);

// True when the two texts are equal once ASCII letters are taken in one case;
// every other unit must be equal as it is.
bool equal_ignoring_ascii_case(const wchar_t *a, const wchar_t *b);

// A new heap copy of text; null when memory runs out.
wchar_t *duplicate_wide_text(const wchar_t *text);
// The same where a copy is needed to go on: abort() when memory runs out.
wchar_t *duplicate_wide_text_or_abort(const wchar_t *text);
