/*
 * Joins folder and name into one path, checking the full length with its terminator against
 * path_capacity before writing anything, so a failed join leaves out untouched.
 */
#include "launcher/path_join.h"

#include "common/wide_text.h" // path_capacity
#include "platform/platform.h"

#include <string.h> // memcpy, memmove, which the sanitizers check, in place of wmemcpy
#include <wchar.h>

bool join_path(wchar_t *out, const wchar_t *folder, const wchar_t *name) {
    size_t folder_length = wcslen(folder), name_length = wcslen(name);
    bool separated = folder_length > 0 && folder[folder_length - 1] == platform_separator;
    size_t at = folder_length + (separated ? 0 : 1);
    if (at + name_length >= path_capacity) {
        return false;
    }
    memmove(out, folder, folder_length * sizeof(wchar_t));
    // When folder already ends in a separator, at equals folder_length, so the copy of name
    // overwrites this unit.
    out[folder_length] = platform_separator;
    memcpy(out + at, name, (name_length + 1) * sizeof(wchar_t));
    return true;
}
