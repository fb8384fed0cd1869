// The hand-over of the child between the main thread and the console handler's
// thread. One lock guards the published child. The main thread writes it (at the
// start, at the release) only while holding the lock, and is the only thread that
// releases it, so the child stays valid for its own unlocked wait. The handler
// thread uses it only while holding the lock and never releases it, so the main
// thread cannot release it from under the handler; once the main thread has
// released and cleared it, the handler finds none.
#include "launcher/child_handover.h"

#include "platform/end_process.h"

#include <mutex>

static std::mutex child_lock;
static platform_child published_child = platform_no_child;
// Set under the lock when the clean-up begins; a start checks it under the same lock.
static bool cleanup_begun = false;

platform_child start_and_publish_child(const wchar_t *application, wchar_t *command_line) {
    {
        std::lock_guard<std::mutex> hold(child_lock);
        if (!cleanup_begun) {
            published_child = platform_start_child(application, command_line);
            return published_child;
        }
    }
    platform_end_process(platform_end_elsewhere);
}

uint32_t wait_and_release_child(void) {
    // Only this thread changes published_child, so it reads it without the lock.
    platform_child child = published_child;
    if (child == platform_no_child) {
        return 1;
    }
    // The wait does not release the child (POSIX keeps the ended child unreaped,
    // so its id cannot pass to another process meanwhile).
    platform_wait_child(child, UINT32_MAX);
    std::lock_guard<std::mutex> hold(child_lock);
    uint32_t code = platform_release_child(child);
    published_child = platform_no_child;
    return code;
}

void end_published_child(uint32_t grace_milliseconds) {
    std::lock_guard<std::mutex> hold(child_lock);
    cleanup_begun = true;
    if (published_child == platform_no_child) {
        return;
    }
    if (!platform_wait_child(published_child, grace_milliseconds)) {
        platform_terminate_child(published_child);
        // Termination is asynchronous: the child may hold files in the target
        // directory until it has really ended.
        platform_wait_child(published_child, UINT32_MAX);
    }
}

bool pass_to_published_child(uint32_t event) {
    std::lock_guard<std::mutex> hold(child_lock);
    if (published_child == platform_no_child) {
        return false;
    }
    platform_pass_event_to_child(published_child, event);
    return true;
}
