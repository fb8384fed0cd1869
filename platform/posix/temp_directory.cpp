// POSIX: the folder for temporary files, where the target directory is made. It
// must exist (the launcher never makes it) and allow running code, since the
// application's libraries are loaded from there.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h" // normalised_path
#include "platform/posix/utf8.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <wchar.h>

// Room kept after the folder for a target directory's name and separator
// ("/onefile_" and a process id, six digits and an 11-character token need 38).
static const size_t target_name_room = 64;

char *normalised_path(const char *path) {
    size_t length = strlen(path);
    char *out = static_cast<char *>(malloc(length + 2));
    if (out == nullptr) {
        return nullptr;
    }
    size_t used = 0;
    for (const char *p = path; *p != 0;) {
        while (*p == '/') {
            ++p;
        }
        const char *end = strchrnul(p, '/');
        size_t part = static_cast<size_t>(end - p);
        if (part == 2 && p[0] == '.' && p[1] == '.') {
            while (used > 0 && out[used - 1] != '/') {
                --used;
            }
            used = used > 0 ? used - 1 : 0;
        } else if (part > 0 && !(part == 1 && p[0] == '.')) {
            out[used++] = '/';
            memcpy(out + used, p, part);
            used += part;
        }
        p = end;
    }
    if (used == 0) {
        out[used++] = '/';
    }
    out[used] = 0;
    return out;
}

static bool is_directory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

static bool allows_running_code(const char *path) {
    struct statvfs info;
    return statvfs(path, &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

bool platform_folder_allows_running_code(const wchar_t *path) {
    PLATFORM_STAND_IN(folder_allows_running_code, (path));
    char *narrow = wide_to_utf8_copy(path);
    bool allowed = allows_running_code(narrow);
    free(narrow);
    return allowed;
}

// Writes folder at out when it fits with room for a target directory's name.
static bool write_if_roomy(const char *folder, wchar_t *out, size_t capacity) {
    if (strlen(folder) + target_name_room >= PATH_MAX) {
        return false;
    }
    wchar_t *wide = utf8_to_wide_copy(folder);
    size_t length = wcslen(wide);
    bool fits = length + target_name_room < capacity;
    if (fits) {
        memcpy(out, wide, (length + 1) * sizeof(wchar_t));
    }
    free(wide);
    return fits;
}

// A chosen $TMPDIR that does not allow running code is still the folder: the
// launcher then says so, rather than unpacking somewhere the user did not choose.
static bool chosen_folder(wchar_t *out, size_t capacity) {
    const char *chosen = getenv("TMPDIR");
    if (chosen == nullptr || chosen[0] != '/') {
        return false;
    }
    char *folder = normalised_path(chosen);
    bool used = folder != nullptr && is_directory(folder) && write_if_roomy(folder, out, capacity);
    free(folder);
    return used;
}

// The folder when it exists, allows running code and leaves room for the name.
static bool runs_code_and_fits(const char *candidate, wchar_t *out, size_t capacity) {
    if (candidate == nullptr || candidate[0] != '/') {
        return false;
    }
    char *folder = normalised_path(candidate);
    bool used = folder != nullptr && is_directory(folder) && allows_running_code(folder) &&
                write_if_roomy(folder, out, capacity);
    free(folder);
    return used;
}

void platform_temp_directory(wchar_t *out, size_t capacity) {
    if (chosen_folder(out, capacity)) {
        return;
    }
    static wchar_t cache[PATH_MAX];
    platform_system_only one_call;
    char *cache_folder =
        platform_cache_directory(cache, PATH_MAX) ? wide_to_utf8_copy(cache) : nullptr;
    const char *candidates[] = {"/tmp", "/var/tmp", getenv("XDG_RUNTIME_DIR"), cache_folder};
    bool found = false;
    for (const char *candidate : candidates) {
        if ((found = runs_code_and_fits(candidate, out, capacity))) {
            break;
        }
    }
    free(cache_folder);
    // Nowhere runs code: /tmp all the same, whose refusal the launcher reports.
    if (!found) {
        write_if_roomy("/tmp", out, capacity);
    }
}
