// POSIX: arguments, environment, errors, time and folders.
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/posix/internal.h"
#include "platform/posix/utf8.h"
#include "platform/end_process.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

const wchar_t platform_separator = L'/';
const wchar_t platform_path_separators[] = L"/";
const wchar_t platform_reserved_name_characters[] = L"";

// No name is a device name on POSIX, so the answer is false whatever the text and length.
bool platform_is_device_name(const wchar_t *, size_t) {
    return false;
}

// Narrowing uses the layer's own UTF-8 codec rather than the locale, so bytes that arrived as
// U+DC80..U+DCFF leave as the bytes they were; text that does not fit capacity ends the process.
void platform_narrow_text(const wchar_t *text, char *out, size_t capacity) {
    wide_to_utf8(text, out, capacity);
}

// One heap copy per byte argument plus a null slot at the end, while platform_byte_arguments keeps
// main's own vector for callers that need the exact bytes.
static wchar_t **wide_arguments;
char **platform_byte_arguments;
size_t platform_byte_argument_count;

void platform_set_arguments(int argc, void *argv) {
    char **bytes = static_cast<char **>(argv);
    // Set again (a test does), the earlier vector goes.
    if (wide_arguments != nullptr) {
        for (size_t i = 0; i < platform_byte_argument_count; ++i) {
            free(wide_arguments[i]);
        }
        free(wide_arguments);
    }
    platform_byte_arguments = bytes;
    // A negative argc is stored as a count of zero.
    platform_byte_argument_count = argc > 0 ? static_cast<size_t>(argc) : 0;
    // argc + 1 zeroed slots, the last staying null as argv's own does: argc 2 gives slots 0 and 1
    // decoded and slot 2 null.
    wide_arguments =
        static_cast<wchar_t **>(calloc(static_cast<size_t>(argc) + 1, sizeof *wide_arguments));
    if (wide_arguments == nullptr) {
        platform_end_process(platform_end_abort);
    }
    for (int i = 0; i < argc; ++i) {
        // A null entry stays null instead of being decoded.
        wide_arguments[i] = bytes[i] ? utf8_to_wide_copy(bytes[i]) : nullptr;
    }
}

// The vector belongs to this file and lasts until the next platform_set_arguments; count is the
// byte argument count.
wchar_t **platform_arguments(int *count) {
    *count = static_cast<int>(platform_byte_argument_count);
    return wide_arguments;
}

// bytes decoded by mbrtowc in locale, each byte it refuses kept as itself.
static wchar_t *decode_in_locale(const char *bytes, locale_t locale) {
    // left counts the bytes still to decode; each pass of the loop consumes length of them and
    // writes exactly one wide character.
    size_t left = strlen(bytes);
    // No character takes less than a byte.
    wchar_t *wide = static_cast<wchar_t *>(malloc((left + 1) * sizeof(wchar_t)));
    if (wide == nullptr) {
        platform_end_process(platform_end_abort);
    }
    // uselocale switches only this thread to locale for mbrtowc, and the earlier one is restored
    // after the loop, so other threads and the global locale stay as they were.
    locale_t before = uselocale(locale);
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t used = 0;
    for (const char *at = bytes; left > 0; ++used) {
        wchar_t character;
        size_t length = mbrtowc(&character, at, left, &state);
        // An invalid sequence (-1), one cut off by the end of the text (-2) or a 0 return each
        // take one byte as U+DC00 plus that byte and reset the shift state: byte 0xFF becomes
        // U+DCFF, which the UTF-8 encoder writes back as 0xFF.
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
            character = static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(*at));
            length = 1;
            memset(&state, 0, sizeof state);
        }
        wide[used] = character;
        at += length;
        left -= length;
    }
    // used is at most strlen(bytes), so the terminator lands inside the block of left + 1 units.
    wide[used] = 0;
    uselocale(before);
    return wide;
}

// The result is text itself when the locale's codeset is UTF-8 or no locale could be made;
// otherwise it is a new heap block decoded in the user's LC_CTYPE locale.
const wchar_t *platform_application_argument(const wchar_t *text) {
    // The empty name takes LC_CTYPE from the environment (LC_ALL, LC_CTYPE, then LANG), as
    // setlocale does.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        // A locale that is not installed: setlocale(LC_CTYPE, "") fails the same
        // way and the C runtime stays in the C locale.
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }
    const char *codeset = locale != static_cast<locale_t>(0) ? nl_langinfo_l(CODESET, locale) : "";
    // Without a locale object, or with a UTF-8 codeset, the platform's own decoding already
    // matches, so no new block is made.
    if (locale == static_cast<locale_t>(0) || strcmp(codeset, "UTF-8") == 0) {
        if (locale != static_cast<locale_t>(0)) {
            freelocale(locale);
        }
        return text;
    }
    // The bytes main received: the platform's codec gives them back whole.
    char *bytes = wide_to_utf8_copy(text);
    // decode_in_locale hands back a new heap block owned by the caller.
    wchar_t *wide = decode_in_locale(bytes, locale);
    free(bytes);
    freelocale(locale);
    return wide;
}

// Returns the length in wide characters, with 0 both for an unset variable and for an empty one;
// value is terminated in every case, and a value too long for capacity ends the process inside
// utf8_to_wide.
size_t platform_get_environment(const wchar_t *name, wchar_t *value, size_t capacity) {
    // A name that encodes to 256 bytes or more ends the process, since wide_to_utf8 aborts when
    // the bytes and terminator do not fit.
    char narrow_name[256];
    wide_to_utf8(name, narrow_name, sizeof narrow_name);
    const char *text = getenv(narrow_name);
    if (text == nullptr || *text == 0) {
        value[0] = 0;
        return 0;
    }
    utf8_to_wide(text, value, capacity);
    return wcslen(value);
}

void platform_set_environment(const wchar_t *name, const wchar_t *value) {
    char narrow_name[256];
    wide_to_utf8(name, narrow_name, sizeof narrow_name);
    // A null value removes the variable; the 1 given to setenv replaces an existing value.
    if (value == nullptr) {
        unsetenv(narrow_name);
        return;
    }
    char *narrow_value = wide_to_utf8_copy(value);
    setenv(narrow_name, narrow_value, 1);
    free(narrow_value);
}

// Per thread, so an error one thread saves is not overwritten by another thread's call.
__thread long platform_saved_error;

long platform_last_error(void) {
    return platform_saved_error;
}

void platform_set_last_error(long code) {
    platform_saved_error = code;
}

const long platform_file_not_found_error = ENOENT;
const long platform_name_too_long_error = ENAMETOOLONG;
// -1 is no errno value, so platform_error_text can tell it apart and show platform_loader_text
// instead of strerror.
const long platform_loader_error = -1;
char platform_loader_text[1024];

void platform_error_text(long code, char *out, size_t capacity) {
    if (capacity == 0) {
        return;
    }
    const char *text =
        code == platform_loader_error ? platform_loader_text : strerror(static_cast<int>(code));
    // snprintf cuts the text to capacity - 1 bytes and terminates it; trailing newlines and
    // carriage returns are then dropped, so "not found\n" ends as "not found".
    snprintf(out, capacity, "%s", text);
    size_t length = strlen(out);
    while (length > 0 && (out[length - 1] == '\n' || out[length - 1] == '\r')) {
        out[--length] = 0;
    }
}

// Wall time in the FILETIME scale of Windows, 100-nanosecond units from the epoch the constant is
// named after, so both platforms answer alike: tv_sec 0 and tv_nsec 250 give 11644473600 *
// 10000000 + 2.
int64_t platform_system_time(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t seconds_1601_to_1970 = 11644473600LL;
    return (static_cast<int64_t>(now.tv_sec) + seconds_1601_to_1970) * 10000000LL +
           now.tv_nsec / 100;
}

// Monotonic nanoseconds that never go back when the wall clock is set, so only differences between
// two readings mean anything.
uint64_t platform_counter(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t platform_process_id(void) {
    return static_cast<uint32_t>(getpid());
}

uint32_t platform_parent_process_id(void) {
    return static_cast<uint32_t>(getppid());
}

// 1500 ms becomes 1 s and 500000000 ns; when a signal cuts the sleep short, nanosleep writes the
// time still left into pause and the loop sleeps only that rest.
void platform_sleep_ms(uint32_t milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Copies text into out when it fits with its terminator; false otherwise.
static bool copy_fitting(const char *text, wchar_t *out, size_t capacity) {
    wchar_t *wide = utf8_to_wide_copy(text);
    size_t length = wcslen(wide);
    // length < capacity keeps room for the terminator; on false out is left untouched.
    bool fits = length < capacity;
    if (fits) {
        memcpy(out, wide, (length + 1) * sizeof(wchar_t));
    }
    free(wide);
    return fits;
}

// A nonempty HOME wins; otherwise the password entry of the real user id, and null when there is
// none.
static const char *home_text(void) {
    const char *home = getenv("HOME");
    if (home != nullptr && *home != 0) {
        return home;
    }
    struct passwd *entry = getpwuid(getuid());
    return entry != nullptr ? entry->pw_dir : nullptr;
}

bool platform_home_directory(wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(home_directory, (out, capacity));
    const char *home = home_text();
    return home != nullptr && copy_fitting(home, out, capacity);
}

bool platform_cache_directory(wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(cache_directory, (out, capacity));
    // Only an absolute XDG_CACHE_HOME is taken; a relative or missing one falls back to the home
    // folder's .cache.
    const char *cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        // Normalised as TMPDIR is: the folders made below it are named by the text.
        char *folder = normalised_path(cache);
        bool fits = folder != nullptr && copy_fitting(folder, out, capacity);
        free(folder);
        return fits;
    }
    const char *home = home_text();
    if (home == nullptr) {
        return false;
    }
    // sizeof "/.cache" is 8, counting its terminator, so home "/h" gives 2 + 8 = 10 bytes, exactly
    // enough for "/h/.cache" and its NUL.
    size_t length = strlen(home) + sizeof "/.cache";
    char *joined = static_cast<char *>(malloc(length));
    if (joined == nullptr) {
        return false;
    }
    snprintf(joined, length, "%s/.cache", home);
    // As with the variable, a folder that does not fit capacity gives false.
    bool fits = copy_fitting(joined, out, capacity);
    free(joined);
    return fits;
}
