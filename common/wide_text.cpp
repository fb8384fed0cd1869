/*
 * Bounded text helpers that the launcher builds paths and names with: appends check the room left
 * before writing and end the process rather than cut a text short, the comparison folds only ASCII
 * letters, and copies go to malloc'd storage the caller frees.
 */
#include "common/wide_text.h"

#include "platform/end_process.h"

#include <stdlib.h> // malloc
#include <string.h> // memcpy, which the sanitizers check, in place of wmemcpy
#include <wchar.h>  // wcslen

void append_wide_text(wchar_t *buffer, const wchar_t *text, size_t capacity) {
    if (text == nullptr) {
        platform_end_process(platform_end_abort);
    }
    size_t used = wcslen(buffer);
    size_t length = wcslen(text);
    // Testing used >= capacity first keeps capacity - used from wrapping; with capacity 10 and
    // used 4, a length of 5 fits (5 < 6, terminator at index 9) and a length of 6 aborts.
    if (used >= capacity || length >= capacity - used) {
        platform_end_process(platform_end_abort);
    }
    memcpy(buffer + used, text, (length + 1) * sizeof(wchar_t));
}

void append_ascii_text(wchar_t *buffer, const char *text, size_t capacity) {
    if (text == nullptr) {
        platform_end_process(platform_end_abort);
    }
    size_t used = wcslen(buffer);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        // Only ASCII widens to exactly one character whatever the locale.
        if (*p > 0x7F || used + 1 >= capacity) {
            platform_end_process(platform_end_abort);
        }
        buffer[used++] = static_cast<wchar_t>(*p);
    }
    if (used >= capacity) {
        platform_end_process(platform_end_abort);
    }
    buffer[used] = 0;
}

static wchar_t ascii_upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c;
}

bool equal_ignoring_ascii_case(const wchar_t *a, const wchar_t *b) {
    // The loop stops at a's end or at the first mismatch; the final compare then also catches b
    // being longer, since b's next unit is nonzero against a's terminator.
    for (; *a != 0 && ascii_upper(*a) == ascii_upper(*b); ++a, ++b) {
    }
    return ascii_upper(*a) == ascii_upper(*b);
}

wchar_t *duplicate_wide_text(const wchar_t *text) {
    size_t length = wcslen(text);
    wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        memcpy(copy, text, (length + 1) * sizeof(wchar_t));
    }
    return copy;
}

wchar_t *duplicate_wide_text_or_abort(const wchar_t *text) {
    wchar_t *copy = duplicate_wide_text(text);
    if (copy == nullptr) {
        platform_end_process(platform_end_abort);
    }
    return copy;
}
