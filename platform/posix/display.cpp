// POSIX: what a person sees is the terminal, which the launcher's own lines
// reach; there are no windows of the launcher's.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"

#include <sys/ioctl.h>
#include <unistd.h>

void platform_show_message(platform_standard_stream, const char *, const wchar_t *) {}

bool platform_error_stream_is_terminal(void) {
    return isatty(STDERR_FILENO) == 1;
}

int platform_terminal_columns(void) {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

bool platform_open_progress_window(const wchar_t *title) {
    PLATFORM_STAND_IN(open_progress_window, (title));
    return false;
}

void platform_set_progress_window(uint32_t) {}

void platform_close_progress_window(bool) {}
