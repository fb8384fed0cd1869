#include "launcher/main_library.h"

#include "common/environment.h"       // set_env_var, the variables' names
#include "common/wide_text.h"         // append_wide_text
#include "launcher/executable_path.h" // the launcher's own paths
#include "launcher/path_join.h"
#include "platform/platform.h"
#include "platform/end_process.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const char message_cannot_load_library[] = "Error, load DLL.";
static const char message_no_entry_point[] = "Error, DLL entry point not found.";

// The directory of the launcher's own executable, for the application.
static wchar_t directory_variable_buffer[own_path_capacity];

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *main_dll_path);

void publish_application_variables(void) {
    memset(directory_variable_buffer, 0, sizeof directory_variable_buffer);
    append_wide_text(directory_variable_buffer, get_executable_path(reported_form),
                     own_path_capacity);
    wchar_t *last = wcsrchr(directory_variable_buffer, platform_separator);
    if (last != nullptr) {
        *last = 0;
    }
    set_env_var(directory_variable, directory_variable_buffer);
    int argc = 0;
    wchar_t **argv = platform_arguments(&argc);
    set_env_var(argv0_variable, argc > 0 ? argv[0] : nullptr);
}

const wchar_t preload_list_name[] = L".onefile-preload";

// The libraries that the packer added, loaded before the main library in the
// order the list gives (each after those it needs): a library that the loader
// has loaded is found by its name from then on, so a module that the application
// loads later from any of its folders finds them too, where no search path of
// that module's would. The list holds names relative to directory, UTF-16LE,
// each ended by a zero unit. One that does not load is left to the load that
// needs it, which reports it.
static void preload_added_libraries(const wchar_t *directory) {
    static wchar_t list_path[path_capacity], name[path_capacity], path[path_capacity];
    size_t size = 0;
    if (!join_path(list_path, directory, preload_list_name)) {
        return;
    }
    unsigned char *list =
        static_cast<unsigned char *>(platform_read_file(list_path, 1 << 20, &size));
    if (list == nullptr) {
        return;
    }
    size_t length = 0;
    for (size_t at = 0; at + 1 < size; at += 2) {
        uint32_t unit = list[at] | static_cast<uint32_t>(list[at + 1]) << 8;
        if (sizeof(wchar_t) == 4 && unit >= 0xD800 && unit < 0xDC00 && at + 3 < size) {
            uint32_t low = list[at + 2] | static_cast<uint32_t>(list[at + 3]) << 8;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        if (unit != 0 && length + 1 < path_capacity) {
            name[length++] = static_cast<wchar_t>(unit);
            continue;
        }
        name[length] = 0;
        if (unit == 0 && length > 0 && join_path(path, directory, name)) {
            platform_load_library(directory, path);
        }
        length = 0;
    }
    free(list);
}

// The library, tried once more after renew puts a fresh copy in its place.
static run_status load_main_library(const wchar_t *directory, const wchar_t *main_library,
                                    run_status (*renew)(bool *renewed), void **library) {
    *library = platform_load_library(directory, main_library);
    bool renewed = false;
    if (*library == nullptr && renew != nullptr) {
        run_status status = renew(&renewed);
        if (status.failed()) {
            return status;
        }
    }
    if (*library == nullptr && renewed) {
        *library = platform_load_library(directory, main_library);
    }
    if (*library == nullptr) {
        return run_failure_with_error(message_cannot_load_library, platform_last_error());
    }
    return run_ok;
}

// The application's own vector, its first element the launcher as started, each
// element decoded as the system's C runtime gives it to a program; the system's
// vector keeps what it holds (on POSIX, texts this process made).
static wchar_t **application_arguments(int *argc) {
    wchar_t **arguments = platform_arguments(argc);
    static wchar_t **argv;
    argv = static_cast<wchar_t **>(calloc(static_cast<size_t>(*argc) + 1, sizeof *argv));
    if (argv == nullptr) {
        platform_end_process(platform_end_abort);
    }
    for (int i = 0; i < *argc; ++i) {
        const wchar_t *argument = i == 0 ? get_started_path(false) : arguments[i];
        argv[i] = const_cast<wchar_t *>(platform_application_argument(argument));
    }
    return argv;
}

run_status start_main_library(const wchar_t *directory, const wchar_t *main_library,
                              run_status (*renew)(bool *renewed), void (*loaded)(void),
                              int *exit_code) {
    if (main_library[0] == 0) {
        // A payload without records names no main DLL: the run cannot go on, and a
        // child must not take up the parent's steps either.
        return run_failure_with_error(message_cannot_load_library, platform_file_not_found_error);
    }
    platform_close_filled_standard_streams();
    preload_added_libraries(directory);
    void *library = nullptr;
    run_status status = load_main_library(directory, main_library, renew, &library);
    if (status.failed()) {
        return status;
    }
    if (loaded != nullptr) {
        loaded();
    }
    run_code_function entry =
        reinterpret_cast<run_code_function>(platform_find_symbol(library, "run_code"));
    if (entry == nullptr) {
        return run_failure(message_no_entry_point);
    }
    int argc = 0;
    wchar_t **argv = application_arguments(&argc);
    *exit_code = entry(argc, argv, main_library);
    return run_ok;
}
