#include "common/messages.h"

#include "common/wide_text.h"
#include "platform/platform.h"

#include <string.h>

void report_system_error(const char *message, long code) {
    char text[1024];
    platform_error_text(code, text, sizeof text);
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, code, text);
}

void write_message_with_text(FILE *stream, const char *format, const wchar_t *text) {
    // Paths may hold any character: they are written in the system's 8-bit form
    // by the platform's own codec, not by the C library's locale.
    static char narrow[long_text_capacity * 4];
    platform_narrow_text(text, narrow, sizeof narrow);
    const char *placeholder = strstr(format, "%ls");
    if (placeholder == nullptr) {
        fprintf(stream, "%s\n", format);
        return;
    }
    fprintf(stream, "%.*s%s%s\n", static_cast<int>(placeholder - format), format, narrow,
            placeholder + 3);
}
