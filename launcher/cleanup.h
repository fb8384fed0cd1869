// Interruption and clean-up: the child is given time to end, then ended, and the
// target directory removed with retries.
#pragma once

#include "platform/platform.h"

#include <stdint.h>

// Handles console control types 0, 1, 2, 5 and 6 with a clean-up; always returns 0 (FALSE).
int console_control_handler(uint32_t type);

// Waits up to 5000 ms for a running child (ending it after that), then, once
// unpacking has started, removes the target directory: up to 21 attempts 100 ms apart.
void cleanup_child_and_directory(void);

// The running child, shared by the main thread and the console handler's thread.
// The main thread publishes it after the start and takes it back once the child
// has ended; see child_handover.cpp for how the two agree.
void publish_child(platform_child child);
// Waits for the published child's end and returns its exit code; the child is released
// exactly once, by this call.
uint32_t wait_and_release_child(void);
