// The table of fallible calls as the system answers them.
#include "platform/platform.h"
#include "platform/posix/internal.h"

#define POSIX_ENTRY(name, result, parameters, arguments, failed) posix_##name,
const platform_calls platform_defaults = {PLATFORM_FALLIBLE_CALLS(POSIX_ENTRY)};
platform_calls platform = platform_defaults;
