#include "common/messages.h"

#include "common/wide_text.h"
#include "platform/platform.h"

#include <string.h>

void report_system_error(const char *message, long code) {
    char text[1024];
    platform_error_text(code, text, sizeof text);
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, code, text);
}

// Writes format with text in place of its "%ls", without a line end.
static void write_with_text(FILE *stream, const char *format, const wchar_t *text) {
    // Paths may hold any character: they are written in the system's 8-bit form
    // by the platform's own codec, not by the C library's locale.
    static char narrow[long_text_capacity * 4];
    platform_narrow_text(text, narrow, sizeof narrow);
    const char *placeholder = strstr(format, "%ls");
    if (placeholder == nullptr) {
        fputs(format, stream);
        return;
    }
    fprintf(stream, "%.*s%s%s", static_cast<int>(placeholder - format), format, narrow,
            placeholder + 3);
}

void write_message_with_text(FILE *stream, const char *format, const wchar_t *text) {
    write_with_text(stream, format, text);
    fputc('\n', stream);
}

void write_message_with_text_and_error(FILE *stream, const char *format, const wchar_t *text,
                                       long code) {
    char reason[1024];
    platform_error_text(code, reason, sizeof reason);
    write_with_text(stream, format, text);
    fprintf(stream, " ([Error %ld] %s)\n", code, reason);
}
