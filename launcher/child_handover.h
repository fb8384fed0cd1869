// The running child, shared by the main thread, which starts, waits for and
// releases it, and the console handler's thread, which may end it.
#pragma once

#include "platform/platform.h"

#include <stdint.h>

// Main thread: starts the child with platform_start_child and publishes it in the
// same step, so that a console event finds it or comes before it exists.
// platform_no_child on failure, the reason kept for platform_last_error(). Once the
// clean-up has begun (end_published_child has run), it starts nothing and never
// returns: the clean-up's thread is ending the process, and a child started now
// would run against a removed directory.
platform_child start_and_publish_child(const wchar_t *application, wchar_t *command_line);

// Main thread: waits for the published child's end, then releases it (the one and
// only release) and returns its exit code; 1 when none is published.
uint32_t wait_and_release_child(void);

// Any thread: when a child is published, gives it grace_milliseconds to end, ends it
// by force after that and waits until it has ended. It never releases the child.
// From then on no child is started.
void end_published_child(uint32_t grace_milliseconds);

// Any thread: hands the published child an event with platform_pass_event_to_child;
// false when no child is published.
bool pass_to_published_child(uint32_t event);
