// Each fallible call of platform.h, the same on every system: it calls its entry
// of the table, so that whatever a test put there stands in for the system.
#include "platform/platform.h"

#define PLATFORM_FRONT(name, result, parameters, arguments, failed)                                \
    result platform_##name parameters {                                                            \
        return platform.name arguments;                                                            \
    }
PLATFORM_FALLIBLE_CALLS(PLATFORM_FRONT)
