// Interruption and clean-up.
#include "launcher/cleanup.h"

#include "launcher/child_handover.h"
#include "launcher/directory_lock.h"
#include "launcher/start_progress.h" // erase_start_progress
#include "platform/platform.h"

#include <atomic>
#include <mutex>

static const uint32_t child_grace_milliseconds = 5000;
static const int further_removal_attempts = 20;
static const uint32_t removal_pause_milliseconds = 100;

// Written by the main flow, read by whichever thread cleans up (the console
// handler's among them): lock-free, so that a handler may read them at any moment.
static std::atomic<const wchar_t *> watched_directory;
static std::atomic<bool> unpacking_started;

void watch_target_directory(const wchar_t *directory) {
    watched_directory.store(directory);
}

void mark_unpacking_started(bool started) {
    unpacking_started.store(started);
}

int console_control_handler(uint32_t type) {
    switch (type) {
    case console_ctrl_c:
    case console_ctrl_break:
    case console_closed:
    case console_logoff:
    case console_shutdown:
        // The person who pressed Ctrl+C gets the terminal back without the line.
        erase_start_progress();
        cleanup_child_and_directory();
        break;
    default:
        break;
    }
    return 0;
}

// Something may still hold a file in the directory for a moment (the child's own
// end, a scanner, a file still being written): try again while a directory of that
// name is left.
static void remove_with_retries(const wchar_t *directory) {
    platform_remove_tree(directory);
    for (int attempt = 0; attempt < further_removal_attempts; ++attempt) {
        if (platform_path_kind_of(directory) != platform_path_directory) {
            break;
        }
        platform_sleep_ms(removal_pause_milliseconds);
        platform_remove_tree(directory);
    }
}

// A directory that another run still uses (one started from inside the
// application) is left to its last user.
static void remove_target_directory(void) {
    // The main thread's and the handler's clean-ups take turns: the one that finds
    // the directory claimed by the other ends only once it is gone.
    static std::mutex removal_lock;
    std::lock_guard<std::mutex> guard(removal_lock);
    const wchar_t *target_directory = watched_directory.load();
    platform_file claim = platform_no_file;
    if (target_directory == nullptr ||
        !claim_target_for_removal(target_directory, unpacking_started.load(), &claim)) {
        return;
    }
    remove_with_retries(target_directory);
    platform_release_directory(claim);
}

void defer_interruption(void) {
    platform_defer_console_events();
}

void end_if_interrupted(const wchar_t *directory, platform_file *hold) {
    if (!platform_console_event_deferred()) {
        return;
    }
    platform_file claim = *hold;
    *hold = platform_no_file;
    if (platform_claim_directory(directory, &claim) == platform_claimed) {
        remove_with_retries(directory);
    }
    platform_release_directory(claim);
    platform_resume_console_events();
}

void resume_interruption(void) {
    platform_resume_console_events();
}

void cleanup_child_and_directory(void) {
    end_published_child(child_grace_milliseconds);
    remove_target_directory();
}
