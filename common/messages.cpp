#include "common/messages.h"

#include "common/wide_text.h"
#include "platform/platform.h"

#include <string.h>

const wchar_t *message_title;
void (*before_message)(void);

void write_message(FILE *stream, const char *line) {
    if (before_message != nullptr) {
        before_message();
    }
    fprintf(stream, "%s\n", line);
    fflush(stream);
    // Where the stream reaches nobody (a windowed program started without a
    // console), the line would be lost: the platform shows it to a person instead.
    platform_show_message(stream == stderr ? platform_standard_error : platform_standard_output,
                          line, message_title);
}

void report_system_error(const char *message, long code) {
    char text[1024];
    platform_error_text(code, text, sizeof text);
    char line[2048];
    snprintf(line, sizeof line, "%s ([Error %ld] %s)", message, code, text);
    write_message(stderr, line);
}

// The line format makes with text in place of its "%ls", in line (capacity bytes).
static void line_with_text(const char *format, const wchar_t *text, char *line, size_t capacity) {
    // Paths may hold any character: they are written in the system's 8-bit form
    // by the platform's own codec, not by the C library's locale.
    static char narrow[long_text_capacity * 4];
    platform_narrow_text(text, narrow, sizeof narrow);
    const char *placeholder = strstr(format, "%ls");
    if (placeholder == nullptr) {
        snprintf(line, capacity, "%s", format);
        return;
    }
    snprintf(line, capacity, "%.*s%s%s", static_cast<int>(placeholder - format), format, narrow,
             placeholder + 3);
}

static char message_line[long_text_capacity * 4 + 2048];

void write_message_with_text(FILE *stream, const char *format, const wchar_t *text) {
    line_with_text(format, text, message_line, sizeof message_line);
    write_message(stream, message_line);
}

void write_message_with_text_and_error(FILE *stream, const char *format, const wchar_t *text,
                                       long code) {
    char reason[1024];
    platform_error_text(code, reason, sizeof reason);
    line_with_text(format, text, message_line, sizeof message_line - 1280);
    size_t length = strlen(message_line);
    snprintf(message_line + length, sizeof message_line - length, " ([Error %ld] %s)", code,
             reason);
    write_message(stream, message_line);
}
