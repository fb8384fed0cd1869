#include "common/wide_text.h"

#include <stdlib.h> // abort
#include <wchar.h>  // wcslen

void append_wide_text(wchar_t *buffer, const wchar_t *text, size_t capacity) {
    if (text == nullptr) {
        abort();
    }
    size_t used = wcslen(buffer);
    size_t length = wcslen(text);
    if (used >= capacity || length >= capacity - used) {
        abort();
    }
    wmemcpy(buffer + used, text, length + 1);
}

void append_ascii_text(wchar_t *buffer, const char *text, size_t capacity) {
    if (text == nullptr) {
        abort();
    }
    size_t used = wcslen(buffer);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        // Only ASCII widens to exactly one character whatever the locale.
        if (*p > 0x7F || used + 1 >= capacity) {
            abort();
        }
        buffer[used++] = static_cast<wchar_t>(*p);
    }
    if (used >= capacity) {
        abort();
    }
    buffer[used] = 0;
}
