// Alone in its file: the fuzz build links its own platform_end_process instead.
#include "platform/end_process.h"

#include "platform/platform.h" // platform_sleep_ms

#include <signal.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h> // _exit; the C runtime of Windows declares it in stdlib.h
#endif

void platform_end_process(platform_end_kind how, int code) {
    switch (how) {
    case platform_end_failure:
        exit(code);
    case platform_end_abort:
        break;
    case platform_end_at_once:
        _exit(code);
    case platform_end_by_signal:
        raise(code);
        _exit(128 + code);
    case platform_end_elsewhere:
        for (;;) {
            platform_sleep_ms(1000);
        }
    }
    abort();
}
