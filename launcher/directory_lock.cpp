// A run's hold on its target directory; see directory_lock.h. The hold is shared
// by the main thread and the console handler's thread, both of which may clean up:
// one lock guards it, and whichever takes it first turns it into the claim.
#include "launcher/directory_lock.h"

#include "common/environment.h" // set_env_var, random_variable
#include "common/wide_text.h"   // path_capacity
#include "launcher/stale_directories.h"
#include "payload/extraction.h" // message_cannot_open_file, create_directory_cached

#include <mutex>
#include <wchar.h>

const char message_cannot_run_programs[] =
    "Error, programs cannot run from '%ls'; TMPDIR can name another folder.";
const char message_no_target_folder[] =
    "Error, the folder '%ls' for the target directory is missing.";

// A RANDOM token taken by someone else is rare; a few fresh ones outlast a
// neighbour that guesses, which the system's random source makes hopeless.
static const int naming_attempts = 8;

static std::mutex hold_lock;
static platform_file hold = platform_no_file;
// Set once the target directory is made and held; its path is final from then on.
static bool directory_made;

// The folder that holds the target directory.
static void folder_of_target(wchar_t *folder, const wchar_t *target_directory) {
    wcscpy(folder, target_directory);
    wchar_t *last = wcsrchr(folder, platform_separator);
    if (last != nullptr) {
        last[last == folder ? 1 : 0] = 0;
    }
}

// A fresh directory of this user's at the target path, held; false when the path
// was taken (by anything: a name made here is new) or the hold failed. Made under
// the lock, so that a clean-up sees either no directory of this run's or a held one.
// *error: why not, for the line of the last attempt.
static bool make_and_hold(const wchar_t *target_directory, long *error) {
    std::lock_guard<std::mutex> guard(hold_lock);
    // Making it is the test: the system refuses any path that is there already,
    // a link included, and says so.
    if (!platform_create_new_directory(target_directory)) {
        *error = platform_last_error();
        return false;
    }
    platform_file held = platform_hold_directory(target_directory);
    if (held == platform_no_file || !platform_is_private_directory(target_directory)) {
        *error = platform_last_error();
        platform_release_directory(held);
        // Made a moment ago by this run, which leaves nothing of its own behind.
        platform_remove_tree(target_directory);
        return false;
    }
    hold = held;
    directory_made = true;
    // Known to the extraction, which so never makes it again: once a clean-up has
    // removed it, what is still unpacked fails to open instead.
    create_directory_cached(target_directory);
    return true;
}

run_status make_target_directory(wchar_t *target_directory,
                                 run_status (*name_again)(wchar_t *target_directory)) {
    static wchar_t folder[path_capacity];
    folder_of_target(folder, target_directory);
    // Never made here: a chosen spec may name a folder anywhere, and a made one
    // would have to be as safe as the target directory all the way up.
    if (platform_path_kind_of(folder) == platform_path_none) {
        return run_failure_with_text(message_no_target_folder, folder);
    }
    if (!platform_folder_allows_running_code(folder)) {
        return run_failure_with_text(message_cannot_run_programs, folder);
    }
    long error = 0;
    for (int attempt = 1; !make_and_hold(target_directory, &error); ++attempt) {
        if (attempt == naming_attempts) {
            return run_failure_with_text_and_error(message_cannot_open_file, target_directory,
                                                   error);
        }
        set_env_var(random_variable, nullptr);
        run_status named = name_again(target_directory);
        if (named.failed()) {
            return named;
        }
    }
    return run_ok;
}

void sweep_beside_target_directory(const wchar_t *target_directory) {
    if (!directory_made) {
        return;
    }
    static wchar_t folder[path_capacity];
    folder_of_target(folder, target_directory);
    sweep_stale_directories(folder);
}

void hold_target_directory(const wchar_t *target_directory) {
    platform_file held = platform_hold_directory(target_directory);
    std::lock_guard<std::mutex> guard(hold_lock);
    hold = held;
}

void keep_target_hold_apart(void) {
    std::lock_guard<std::mutex> guard(hold_lock);
    platform_keep_hold_apart(&hold);
}

bool claim_target_for_removal(const wchar_t *target_directory, bool unpacking_started,
                              platform_file *claim) {
    std::lock_guard<std::mutex> guard(hold_lock);
    *claim = platform_no_file;
    if (!directory_made && !unpacking_started) {
        return false; // nothing made yet
    }
    platform_file lock = hold;
    hold = platform_no_file;
    bool in_use = platform_claim_directory(target_directory, &lock) == platform_claim_in_use;
    *claim = lock;
    return !in_use;
}

void leave_target_directory(const wchar_t *target_directory) {
    platform_file claim = platform_no_file;
    std::lock_guard<std::mutex> guard(hold_lock);
    platform_file lock = hold;
    hold = platform_no_file;
    if (platform_claim_directory(target_directory, &lock) == platform_claimed) {
        platform_remove_tree(target_directory);
        claim = lock;
    }
    platform_release_directory(claim);
}
