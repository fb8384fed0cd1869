/*
 * Picks the built-in path spec for a kind, spelled with this system's separator: a backslash
 * separator gives the Windows spelling, any other separator the POSIX one.
 */
#include "launcher/builtin_specs.h"

#include "platform/platform.h" // platform_separator

const wchar_t *builtin_path_spec(builtin_spec kind) {
    static const wchar_t run_directory_windows[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    static const wchar_t run_directory_posix[] = L"{TEMP}/onefile_{PID}_{TIME_US}_{RANDOM}";
    static const wchar_t cache_folder_windows[] = L"{CACHE_DIR}\\onefile\\{PRODUCT}";
    static const wchar_t cache_folder_posix[] = L"{CACHE_DIR}/onefile/{PRODUCT}";
    bool windows = platform_separator == L'\\';
    if (kind == builtin_spec::run_directory) {
        return windows ? run_directory_windows : run_directory_posix;
    }
    // Any kind other than run_directory gets the cache folder spec.
    return windows ? cache_folder_windows : cache_folder_posix;
}
