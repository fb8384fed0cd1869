// POSIX: the standard streams that were closed when the launcher started. A
// descriptor of the launcher's that took number 0, 1 or 2 would become the
// application's standard stream (a directory for standard input, say), and the
// launcher's own messages would go into whatever file it named.
#include "platform/platform.h"
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

static bool filled[3];

void posix_fill_closed_standard_streams(void) {
    for (int stream = 0; stream < 3; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number: this one, the ones below it being open by now.
        int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (placeholder == stream) {
            filled[stream] = true;
        } else if (placeholder >= 0) {
            close(placeholder);
        }
    }
}

void platform_close_filled_standard_streams(void) {
    // Held to start the child from where /proc was missing; the application is not
    // to see it either.
    posix_release_own_image();
    for (int stream = 0; stream < 3; ++stream) {
        if (filled[stream]) {
            close(stream);
            filled[stream] = false;
        }
    }
}
