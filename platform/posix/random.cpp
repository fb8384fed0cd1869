// POSIX: the system's random source.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"

#include <errno.h>
#include <sys/random.h>

// Fills all size bytes, calling getrandom again after a short read or EINTR; any other error is
// saved in platform_saved_error and returns false.
bool platform_random_bytes(void *out, size_t size) {
    PLATFORM_STAND_IN(random_bytes, (out, size));
    unsigned char *p = static_cast<unsigned char *>(out);
    while (size > 0) {
        ssize_t got = getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform_saved_error = errno;
            return false;
        }
        // A short read, say 40 of 64 bytes, moves p on by 40 and leaves 24 for the next call.
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}
