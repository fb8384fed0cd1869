// The table of fallible calls as the system answers them.
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

#define WIN32_ENTRY(name, result, parameters, arguments, failed) win32_##name,
const platform_calls platform_defaults = {PLATFORM_FALLIBLE_CALLS(WIN32_ENTRY)};
platform_calls platform = platform_defaults;
