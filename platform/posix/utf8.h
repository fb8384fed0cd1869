// The POSIX layer's own UTF-8 codec, independent of the locale. Bytes that are
// no valid UTF-8 travel as U+DC80..U+DCFF, so that every byte string survives a
// round trip through wide text.
#pragma once

#include <stddef.h>

// Decodes text into out; abort() when it does not fit capacity units.
void utf8_to_wide(const char *text, wchar_t *out, size_t capacity);
// Decodes into a new heap block (never freed by the launcher).
wchar_t *utf8_to_wide_copy(const char *text);
// Encodes text into out; abort() when it does not fit capacity bytes.
void wide_to_utf8(const wchar_t *text, char *out, size_t capacity);
// Encodes into a new heap block.
char *wide_to_utf8_copy(const wchar_t *text);
