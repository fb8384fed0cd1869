// Windows: arguments, environment, errors, time and folders.
#include "platform/platform.h"
#include "platform/stand_in.h"

#include "platform/device_names.h"
#include "platform/win32/missing_dependency.h"
#include "platform/win32/windows_api.h"
#include "platform/end_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

const wchar_t platform_separator = L'\\';
const wchar_t platform_path_separators[] = L"\\/";
// Inside a name component a colon would name a drive or an NTFS alternate data stream.
const wchar_t platform_reserved_name_characters[] = L":";

bool platform_is_device_name(const wchar_t *component, size_t length) {
    return is_windows_device_name(component, length);
}

// WideCharToMultiByte takes an int capacity, so a capacity of 0 or one above INT_MAX ends the
// process instead of being cast.
void platform_narrow_text(const wchar_t *text, char *out, size_t capacity) {
    if (capacity == 0 || capacity > INT_MAX) {
        platform_end_process(platform_end_abort);
    }
    if (*text == 0) {
        out[0] = 0;
        return;
    }
    // With -1 as the source length the terminator is converted too, and a result that does not fit
    // fails with 0 instead of being cut, which ends the process below.
    int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity),
                                      nullptr, nullptr);
    if (written == 0) {
        platform_end_process(platform_end_abort);
    }
}

static int argument_count;
static wchar_t **wide_arguments;

// The vector is kept by pointer, not copied, so what argv points at must stay alive for as long as
// platform_arguments is used.
void platform_set_arguments(int argc, void *argv) {
    argument_count = argc;
    wide_arguments = static_cast<wchar_t **>(argv);
}

wchar_t **platform_arguments(int *count) {
    *count = argument_count;
    return wide_arguments;
}

// The C runtime's own wide vector is what a windows program gets.
const wchar_t *platform_application_argument(const wchar_t *text) {
    return text;
}

size_t platform_get_environment(const wchar_t *name, wchar_t *value, size_t capacity) {
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed with it. With capacity 8, "abcdefg" gives 7 and fits, while
    // "abcdefgh" gives 9 and aborts. A capacity of 0 therefore always aborts.
    DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(capacity));
    if (length >= capacity) {
        platform_end_process(platform_end_abort); // the value does not fit: never cut it
    }
    // 0 stands for an unset variable, an empty one and a failed call alike; the buffer may be left
    // as it was, so it is made an empty string.
    if (length == 0) {
        value[0] = 0;
    }
    return length;
}

void platform_set_environment(const wchar_t *name, const wchar_t *value) {
    // A null value deletes the variable from the process's own block.
    SetEnvironmentVariableW(name, value);
    // The C runtime keeps its own copy, made when it started: a main library that
    // shares it (and runs in this process, as one from a kept copy does) sees only
    // what is set there too. An empty value removes the variable there.
    _wputenv_s(name, value != nullptr ? value : L"");
}

// Each thread keeps its own code, so a failure on one thread does not overwrite another's;
// platform_last_error reports this saved value, not GetLastError.
thread_local long platform_saved_error;

long platform_last_error(void) {
    return platform_saved_error;
}

void platform_set_last_error(long code) {
    platform_saved_error = code;
}

format_message_function platform_format_message = FormatMessageA;

// US English first, as the messages are; a system installed without English texts
// has only its own language (0: the system's choice).
static const DWORD message_languages[] = {1033, 0};

void platform_error_text(long code, char *out, size_t capacity) {
    if (capacity == 0) {
        return;
    }
    char *text = nullptr;
    DWORD length = 0;
    for (DWORD language : message_languages) {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
        // through the buffer argument, hence the address of text passed as char*; LocalFree
        // releases it below.
        length =
            platform_format_message(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                        FORMAT_MESSAGE_FROM_SYSTEM,
                                    nullptr, static_cast<DWORD>(code), language,
                                    reinterpret_cast<char *>(&text), 0, nullptr);
        if (length != 0 && text != nullptr) {
            break;
        }
    }
    if (length == 0 || text == nullptr) {
        snprintf(out, capacity, "no text for this code");
        return;
    }
    // snprintf cuts a long text to capacity - 1 characters and always terminates it.
    snprintf(out, capacity, "%s", text);
    LocalFree(text);
    // System texts end in a line break, as "The system cannot find the file specified.\r\n" does;
    // removing it lets the missing-dependency note follow on the same line.
    size_t end = strlen(out);
    while (end > 0 && (out[end - 1] == '\n' || out[end - 1] == '\r')) {
        out[--end] = 0;
    }
    if (code == ERROR_MOD_NOT_FOUND && platform_missing_dependency[0] != 0) {
        // end is below capacity because out is terminated within it, so at least the terminator's
        // byte remains.
        snprintf(out + end, capacity - end, " Missing: %s", platform_missing_dependency);
    }
}

int64_t platform_system_time(void) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two 32-bit halves form one count of 100-nanosecond intervals since the Windows epoch.
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime);
}

uint64_t platform_counter(void) {
    LARGE_INTEGER value;
    // The ticks are not converted to a unit here, so only the difference between two readings
    // means anything.
    QueryPerformanceCounter(&value);
    return static_cast<uint64_t>(value.QuadPart);
}

uint32_t platform_process_id(void) {
    return GetCurrentProcessId();
}

uint32_t platform_parent_process_id(void) {
    return 0; // the image path check identifies a parent here
}

void platform_sleep_ms(uint32_t milliseconds) {
    Sleep(milliseconds);
}

void platform_temp_directory(wchar_t *out, size_t capacity) {
    GetTempPathW(static_cast<DWORD>(capacity), out);
}

bool platform_folder_allows_running_code(const wchar_t *path) {
    PLATFORM_STAND_IN(folder_allows_running_code, (path));
    // Unless the line above returns first, every folder is taken to allow running code.
    return true;
}

static bool folder(int id, wchar_t *out, size_t capacity) {
    // SHGetFolderPathW requires a buffer of MAX_PATH characters, so the path lands here first and
    // reaches out only if it fits.
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
        return false;
    }
    size_t length = wcslen(path);
    // The terminator needs room too: with capacity 10, a 10-character path is refused and out
    // stays untouched.
    if (length >= capacity) {
        return false;
    }
    wmemcpy(out, path, length + 1);
    return true;
}

bool platform_home_directory(wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(home_directory, (out, capacity));
    return folder(CSIDL_PROFILE, out, capacity);
}

bool platform_cache_directory(wchar_t *out, size_t capacity) {
    PLATFORM_STAND_IN(cache_directory, (out, capacity));
    return folder(CSIDL_LOCAL_APPDATA, out, capacity);
}
// The Windows codes for a missing file and for an over-long name, in the same long type that
// platform_last_error returns.
const long platform_file_not_found_error = ERROR_FILE_NOT_FOUND;
const long platform_name_too_long_error = ERROR_FILENAME_EXCED_RANGE;
