// Interruption and clean-up: the child is given time to end, then ended, and the
// target directory removed with retries.
#pragma once

#include <stdint.h>

// Handles the console control types of platform.h (Ctrl+C, Ctrl+Break, closed,
// log-off, shut-down: 0, 1, 2, 5 and 6) with a clean-up; always returns 0 (FALSE),
// so that the system's default handling then ends the process.
int console_control_handler(uint32_t type);

// Waits up to 5000 ms for a running child (ending it after that, then waiting for
// its end), then, once the target directory is made, removes it: up to
// 21 attempts 100 ms apart while a directory of that name is left; unless another
// run still holds it, which then removes it when it ends. Reports nothing.
void cleanup_child_and_directory(void);
