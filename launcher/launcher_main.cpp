#include "launcher/launcher_main.h"

#include "common/environment.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "launcher/cache_directory.h"
#include "launcher/child_handover.h" // pass_to_published_child
#include "launcher/child_process.h"
#include "launcher/cleanup.h"
#include "launcher/directory_lock.h"
#include "launcher/executable_path.h"
#include "launcher/start_progress.h"
#include "pathspec/build_texts.h" // onefile_target_spec_text, onefile_product_text
#include "pathspec/path_spec.h"
#include "payload/extraction.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"
#include "platform/platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h> // memcpy, which the sanitizers check, in place of wmemcpy
#include <wchar.h>

static const char message_cannot_register_handler[] = "Error, failed to register signal handler.";
static const char message_cannot_load_library[] = "Error, load DLL.";
static const char message_no_entry_point[] = "Error, DLL entry point not found.";

static const char *const token_variables[] = {start_variable, time_us_variable, random_variable};

// The target directory's template unless the launcher was packed with its own;
// on POSIX the separator is "/".
static const wchar_t builtin_path_spec_windows[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
static const wchar_t builtin_path_spec_posix[] = L"{TEMP}/onefile_{PID}_{TIME_US}_{RANDOM}";

// The directory of the launcher's own executable, for the application.
static wchar_t directory_variable_buffer[own_path_capacity];

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *main_dll_path);

// The process id named in QUARLO_ONEFILE_PARENT; -1 when it names none.
static long named_parent(void) {
    wchar_t *value = get_env_var(parent_variable);
    if (value == nullptr) {
        return -1;
    }
    wchar_t *end = nullptr;
    errno = 0;
    long number = wcstol(value, &end, 10);
    // The id must be one whole number within the signed 32-bit range.
    bool whole = errno != ERANGE && end != value && *end == 0;
    free(value);
    return whole && number >= INT32_MIN && number <= INT32_MAX ? number : -1;
}

// A run started by the named process itself: that launcher parent's child.
static bool started_by_named_parent(void) {
    long parent = named_parent();
    return parent > 0 && platform_parent_process_id() == static_cast<uint32_t>(parent);
}

instance_role detect_instance_role(void) {
    long number = named_parent();
    if (number == -1) {
        return parent_instance;
    }
    // The other image path gets the same room as the own one: a launcher whose path
    // is too long for a smaller buffer would never recognise its parent, and every
    // child would start a child of its own.
    static wchar_t other[own_path_capacity];
    size_t length =
        platform_process_image_path(static_cast<uint32_t>(number), other, own_path_capacity);
    if (length == 0) {
        // Its image may be unreadable (a launcher file others may only run, a PID
        // namespace that shows another /proc): every child would start a child of
        // its own. A readable image of another program is never this run's parent,
        // whatever started this run.
        return started_by_named_parent() ? child_instance : parent_instance;
    }
    resolve_executable_path(other, own_path_capacity);
    const wchar_t *own = get_executable_path(resolved_form);
    return wcscmp(other, own) == 0 ? child_instance : parent_instance;
}

int start_main_dll(bool (*renew)(void), void (*loaded)(void)) {
    if (main_dll_path[0] == 0) {
        // A payload without records names no main DLL: the run cannot go on, and a
        // child must not take up the parent's steps either.
        report_system_error(message_cannot_load_library, platform_file_not_found_error);
        exit(2);
    }
    platform_close_filled_standard_streams();
    void *library = platform_load_library(target_directory, main_dll_path);
    if (library == nullptr && renew != nullptr && renew()) {
        library = platform_load_library(target_directory, main_dll_path);
    }
    if (library == nullptr) {
        report_system_error(message_cannot_load_library, platform_last_error());
        exit(2);
    }
    if (loaded != nullptr) {
        loaded();
    }
    run_code_function entry =
        reinterpret_cast<run_code_function>(platform_find_symbol(library, "run_code"));
    if (entry == nullptr) {
        write_message(stdout, message_no_entry_point);
        exit(2);
    }
    int argc = 0;
    wchar_t **arguments = platform_arguments(&argc);
    // The application's own vector, its first element the launcher as started; the
    // system's vector keeps what it holds (on POSIX, texts this process made).
    static wchar_t **argv;
    argv = static_cast<wchar_t **>(calloc(static_cast<size_t>(argc) + 1, sizeof *argv));
    if (argv == nullptr) {
        abort();
    }
    for (int i = 0; i < argc; ++i) {
        argv[i] = arguments[i];
    }
    if (argc > 0) {
        argv[0] = const_cast<wchar_t *>(get_started_path(false));
    }
    return entry(argc, argv, main_dll_path);
}

// {PROGRAM} and its kin: the launcher's own file, links resolved, in the form a
// user reads (no short names), which a parent and its child compute alike.
static const wchar_t *real_program_path(void) {
    static wchar_t path[own_path_capacity];
    if (path[0] == 0) {
        append_wide_text(path, get_executable_path(reported_form), own_path_capacity);
        resolve_final_path(path, own_path_capacity);
    }
    return path;
}

// Parent only: token texts inherited from whatever started this run are never
// reused, and the run's own id is published for the child and the PID token.
static void prepare_parent_environment(void) {
    for (const char *name : token_variables) {
        set_env_var(name, nullptr);
    }
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(platform_process_id()));
    wchar_t wide[128] = {0};
    append_ascii_text(wide, narrow, 128);
    set_env_var(parent_variable, wide);
}

// A launcher that keeps its files runs from them, unless this is the child of a
// parent that could not use them and unpacked into a run-unique directory: only
// such a parent makes run tokens.
static bool runs_from_kept_files(void) {
    if (!launcher_uses_cache()) {
        return false;
    }
    wchar_t *token = get_env_var(random_variable);
    bool tokens_made = token != nullptr;
    free(token);
    return !tokens_made;
}

// Names the target directory (the expanded path spec, made absolute); nothing is
// created here.
static void name_target_directory(void) {
    if (current_role == child_instance && runs_from_kept_files() && name_cache_directory()) {
        return;
    }
    // A cache's folder is no spec for a run-unique directory.
    const wchar_t *spec = onefile_target_spec_text[0] != 0 && !launcher_uses_cache()
                              ? onefile_target_spec_text
                          : platform_separator == L'\\' ? builtin_path_spec_windows
                                                        : builtin_path_spec_posix;
    // A spec that names what the system cannot tell (a home folder where there is
    // none) or a path too long to make absolute is the user's to mend: the line
    // names it, and the run ends as every failure does, with nothing made.
    static wchar_t full[path_capacity];
    size_t length = 0;
    if (expand_path_spec(target_directory, spec, path_capacity)) {
        length = platform_full_path(target_directory, full, path_capacity);
    }
    if (length == 0 || length >= path_capacity) {
        write_message_with_text(stderr, message_cannot_expand_spec, spec);
        exit(2);
    }
    memcpy(target_directory, full, (length + 1) * sizeof(wchar_t));
}

// A child works only in a directory that its parent made and checked: one that is
// gone, not this user's own or open to others belongs to no parent of this run
// (another user's launcher, whose variables a privileged shell inherited, say). A
// run that a launcher parent started itself ends there, so that no run ever starts
// a child of its own; any other becomes a parent with fresh tokens.
static void confirm_child_directory(void) {
    if (platform.is_private_directory(target_directory)) {
        return;
    }
    long error = platform_last_error();
    if (started_by_named_parent()) {
        report_system_error(message_cannot_launch_child, error);
        exit(2);
    }
    current_role = parent_instance;
    prepare_parent_environment();
    name_target_directory();
}

static void publish_application_variables(void) {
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

static int run_from_cache(void) {
    // This process starts no child: a launcher that the application starts is a
    // parent of its own, not this run's child.
    set_env_var(parent_variable, nullptr);
    publish_application_variables();
    return start_main_dll(renew_cache_directory, keep_cache_hold_apart);
}

int launcher_main(void) {
    message_title = onefile_product_text;
    // A launcher that is not whole, or whose payload is not ours, touches nothing.
    if (!platform_image_is_whole()) {
        write_message(stdout, message_bad_payload);
        exit(2);
    }
    size_t start = check_payload_magic(onefile_payload, onefile_payload_size);
    platform_restrict_library_search();
    // Kept from the start: the file at that path may be replaced before the child starts.
    get_executable_path(reported_form);
    get_started_path(started_by_named_parent());
    program_path_source = real_program_path;
    current_role = detect_instance_role();
    if (current_role == parent_instance) {
        prepare_parent_environment();
        // The application runs in this process: there is no directory to remove
        // after it, so no child is needed to outlive.
        if (launcher_uses_cache() && open_cache_directory()) {
            return run_from_cache();
        }
    }
    name_target_directory();
    if (current_role == child_instance) {
        confirm_child_directory();
    }
    if (current_role == parent_instance &&
        !platform_register_console_handler(console_control_handler, pass_to_published_child)) {
        write_message(stdout, message_cannot_register_handler);
        exit(2);
    }
    if (current_role == parent_instance) {
        claim_target_directory(name_target_directory);
        // From here a failure removes the directory before its line (the decoder's
        // memory may fail before the unpacking that sets its own hook).
        unpack_failure_cleanup = cleanup_child_and_directory;
        payload_before_failure = cleanup_child_and_directory;
    } else {
        hold_target_directory();
    }
    open_payload_stream(onefile_payload + start, onefile_payload_size - start);
    if (current_role == parent_instance) {
        read_payload_input_once();
        begin_start_progress();
    }
    unpack_payload();
    if (current_role == child_instance) {
        int code = start_main_dll(nullptr, nullptr);
        if (!runs_from_kept_files()) {
            leave_target_directory();
        }
        return code;
    }
    finish_payload_frame();
    close_payload_stream();
    publish_application_variables();
    end_start_progress();
    uint32_t code = launch_child();
    cleanup_child_and_directory();
    platform_end_as_released_child();
    return static_cast<int>(code);
}
