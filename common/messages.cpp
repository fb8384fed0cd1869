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

void write_message_with_text(FILE *stream, const char *format, const wchar_t *text) {
    // Paths may hold any character: they are written in the system's 8-bit form
    // by the platform's own codec, not by the C library's locale.
    static char narrow[long_text_capacity * 4];
    static char line[long_text_capacity * 4 + 256];
    platform_narrow_text(text, narrow, sizeof narrow);
    const char *placeholder = strstr(format, "%ls");
    if (placeholder == nullptr) {
        write_message(stream, format);
        return;
    }
    snprintf(line, sizeof line, "%.*s%s%s", static_cast<int>(placeholder - format), format, narrow,
             placeholder + 3);
    write_message(stream, line);
}
