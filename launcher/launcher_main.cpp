#include "launcher/launcher_main.h"

#include "common/environment.h"       // set_env_var, parent_variable
#include "common/messages.h"          // message_title
#include "common/wide_text.h"         // path_capacity
#include "launcher/cache_directory.h" // the run from a kept copy
#include "launcher/child_handover.h"  // pass_to_published_child
#include "launcher/child_process.h"
#include "launcher/cleanup.h"
#include "launcher/directory_lock.h"
#include "launcher/executable_path.h"
#include "launcher/fail_run.h"
#include "launcher/instance_role.h"
#include "launcher/main_library.h"
#include "launcher/start_progress.h"
#include "launcher/target_naming.h"
#include "launcher/unpack_pipeline.h"
#include "common/build_texts.h" // onefile_product_text
#include "pathspec/path_spec.h" // program_path_source
#include "payload/payload_format.h"
#include "payload/stream_reader.h" // message_bad_payload
#include "platform/platform.h"

static const char message_cannot_register_handler[] = "Error, failed to register signal handler.";
static const char message_no_own_file[] = "Error, couldn't find the launcher's own file";

// One run's state. The main flow writes each field (make_target_directory, which
// names the directory anew while the name is taken, is one of its steps) and hands
// the steps what they need; the console handler's thread sees the target
// directory only through watch_target_directory.
struct launcher_run {
    wchar_t target_directory[path_capacity];
    wchar_t main_library[path_capacity]; // the application's, below the target directory
};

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

// A launcher that is not whole, or whose payload is not ours, touches nothing.
static void check_own_image(void) {
    if (!platform_image_is_whole(onefile_payload, onefile_payload_size)) {
        fail_run(run_failure(message_bad_payload));
    }
    size_t start = 0;
    end_run_on_failure(check_payload_magic(onefile_payload, onefile_payload_size, &start));
}

// The application runs in this process: there is no directory to remove after it,
// so no child is needed to outlive.
static int run_from_kept_files(launcher_run &run) {
    // This process starts no child: a launcher that the application starts is a
    // parent of its own, not this run's child.
    set_env_var(parent_variable, nullptr);
    publish_application_variables();
    int code = 0;
    end_run_on_failure(start_main_library(run.target_directory, run.main_library,
                                          renew_cache_directory, keep_cache_hold_apart, &code));
    return code;
}

// The parent's listener: from here the clean-up may find files, and a long start
// shows its progress.
static void parent_unpacking_started(void) {
    mark_unpacking_started(true);
    begin_start_progress();
}

// Unpacks into a new run-unique directory, starts the child there and removes the
// directory after it.
static int run_as_parent(launcher_run &run) {
    end_run_on_failure(name_run_directory(run.target_directory));
    if (!platform_register_console_handler(console_control_handler, pass_to_published_child)) {
        fail_run(run_failure(message_cannot_register_handler));
    }
    // From the directory's making on, a failure removes it before its line.
    watch_target_directory(run.target_directory);
    end_run_on_failure(make_target_directory(run.target_directory, name_run_directory));
    end_run_on_failure(unpack_launcher_payload(
        run.target_directory, {parent_unpacking_started, nullptr}, run.main_library));
    publish_application_variables();
    publish_run_directory(run.target_directory);
    end_start_progress();
    uint32_t code = 0;
    end_run_on_failure(launch_child(run.target_directory, &code));
    cleanup_child_and_directory();
    platform_end_as_released_child();
    return static_cast<int>(code);
}

// Runs the application from the directory its parent unpacked, holding it meanwhile.
static int run_as_child(launcher_run &run) {
    hold_target_directory(run.target_directory);
    end_run_on_failure(read_launcher_main_library(run.target_directory, run.main_library));
    int code = 0;
    end_run_on_failure(start_main_library(run.target_directory, run.main_library, nullptr,
                                          keep_target_hold_apart, &code));
    if (!runs_from_kept_files()) {
        leave_target_directory(run.target_directory);
    }
    return code;
}

// A parent runs from its kept copy where it can, else unpacks as a parent does.
static int run_first(launcher_run &run) {
    prepare_parent_environment();
    if (launcher_uses_cache()) {
        bool used = false;
        end_run_on_failure(open_cache_directory(run.target_directory, run.main_library, &used));
        if (used) {
            return run_from_kept_files(run);
        }
    }
    return run_as_parent(run);
}

int launcher_main(void) {
    static launcher_run run;
    message_title = onefile_product_text;
    check_own_image();
    platform_restrict_library_search();
    // Kept from the start: the file at that path may be replaced before the child starts.
    // Without it no child could be started: the run ends before it makes anything.
    if (get_executable_path(reported_form)[0] == 0) {
        fail_run(run_failure_with_error(message_no_own_file, platform_last_error()));
    }
    get_started_path(started_by_named_parent());
    program_path_source = real_program_path;
    if (detect_instance_role() == parent_instance) {
        return run_first(run);
    }
    end_run_on_failure(name_child_directory(run.target_directory));
    child_directory found = child_directory::own;
    end_run_on_failure(confirm_child_directory(run.target_directory, &found));
    if (found == child_directory::not_its_own) {
        // Not its parent's: the run goes on as a parent of its own, with fresh tokens.
        prepare_parent_environment();
        return run_as_parent(run);
    }
    return run_as_child(run);
}
