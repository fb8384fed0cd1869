// Executable path resolution: the final path, without long-path prefix, with its
// directory part in short form; and the launcher's own path, kept once found.
#include "launcher/executable_path.h"

#include "common/wide_text.h" // append_wide_text, own_path_capacity
#include "platform/platform.h"
#include "platform/end_process.h"

#include <stdlib.h> // malloc, free
#include <string.h> // memmove, which the sanitizers check, in place of wmemmove
#include <wchar.h>  // wcslen, wcsncmp, wcsrchr

static const wchar_t long_path_prefix[] = L"\\\\?\\";
static const size_t long_path_prefix_length = 4;
static const wchar_t unc_prefix[] = L"\\\\?\\UNC\\";
static const size_t unc_prefix_length = 8;

static bool starts_with(const wchar_t *text, const wchar_t *prefix, size_t prefix_length) {
    return wcsncmp(text, prefix, prefix_length) == 0;
}

void remove_long_path_prefix(wchar_t *path) {
    size_t length = wcslen(path);
    // A drive path is the prefix, one drive letter and a colon; a volume name has
    // no colon there. Index 5 is read only when the text reaches it.
    if (starts_with(path, long_path_prefix, long_path_prefix_length) && length > 5 &&
        path[5] == L':') {
        memmove(path, path + long_path_prefix_length,
                (length - long_path_prefix_length + 1) * sizeof(wchar_t));
        length -= long_path_prefix_length;
    }
    if (starts_with(path, unc_prefix, unc_prefix_length)) {
        // The two leading backslashes stay; "?\UNC\" goes.
        memmove(path + 2, path + unc_prefix_length,
                (length - unc_prefix_length + 1) * sizeof(wchar_t));
    }
}

void resolve_final_path(wchar_t *path, size_t capacity) {
    if (!platform_final_path(path, capacity)) {
        return;
    }
    remove_long_path_prefix(path);
}

void shorten_directory_part(wchar_t *path, size_t capacity) {
    wchar_t *last_separator = wcsrchr(path, platform_separator);
    wchar_t *last_component = nullptr;
    if (last_separator != nullptr) {
        last_component = duplicate_wide_text_or_abort(last_separator + 1);
        *last_separator = 0;
    }
    size_t needed = platform_short_path(path, nullptr, 0);
    if (needed != 0) {
        wchar_t *shortened = static_cast<wchar_t *>(malloc((needed + 1) * sizeof(wchar_t)));
        if (shortened == nullptr) {
            platform_end_process(platform_end_abort);
        }
        size_t written = platform_short_path(path, shortened, needed);
        if (written > needed) {
            platform_end_process(platform_end_abort);
        }
        // A second answer of 0 is a query that failed meanwhile: the buffer holds
        // nothing, so the directory part stays as it was.
        if (written != 0) {
            shortened[written] = 0;
            path[0] = 0;
            append_wide_text(path, shortened, capacity);
        }
        free(shortened);
    }
    if (last_component != nullptr) {
        const wchar_t separator[] = {platform_separator, 0};
        append_wide_text(path, separator, capacity);
        append_wide_text(path, last_component, capacity);
        free(last_component);
    }
}

void resolve_executable_path(wchar_t *path, size_t capacity) {
    resolve_final_path(path, capacity);
    shorten_directory_part(path, capacity);
}

static wchar_t resolved_own_path[own_path_capacity];
static wchar_t reported_own_path[own_path_capacity];

const wchar_t *get_executable_path(executable_path_form form) {
    wchar_t *path = form == resolved_form ? resolved_own_path : reported_own_path;
    if (path[0] != 0) {
        return path;
    }
    // A failed query leaves the form empty, to be asked again on the next use; a
    // path cut short would name another file, so it ends the process instead.
    size_t length = platform_own_executable_path(path, own_path_capacity);
    if (length >= own_path_capacity) {
        platform_end_process(platform_end_abort);
    }
    if (form == resolved_form) {
        resolve_executable_path(path, own_path_capacity);
    }
    return path;
}

const wchar_t *get_started_path(bool made) {
    static wchar_t started[own_path_capacity];
    if (started[0] != 0) {
        return started;
    }
    int count = 0;
    wchar_t **arguments = platform_arguments(&count);
    const wchar_t *argv0 = count > 0 ? arguments[0] : nullptr;
    if (made && argv0 != nullptr && wcslen(argv0) < own_path_capacity) {
        append_wide_text(started, argv0, own_path_capacity);
        return started;
    }
    // Any text can be given as argv[0]: a path that leads elsewhere would make the
    // application start another program when it starts itself again.
    static wchar_t resolved[own_path_capacity];
    if (platform_started_path(argv0, started, own_path_capacity) != 0) {
        wcscpy(resolved, started);
        resolve_executable_path(resolved, own_path_capacity);
        if (wcscmp(resolved, get_executable_path(resolved_form)) == 0) {
            return started;
        }
    }
    started[0] = 0;
    append_wide_text(started, get_executable_path(reported_form), own_path_capacity);
    return started;
}
