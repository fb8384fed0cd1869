// Interruption and clean-up: the child is given time to end, then ended, and the
// target directory removed with retries.
#pragma once

#include "platform/platform.h" // platform_file

#include <stdint.h>

// Handles the console control types of platform.h (Ctrl+C, Ctrl+Break, closed,
// log-off, shut-down: 0, 1, 2, 5 and 6) with a clean-up; always returns 0 (FALSE),
// so that the system's default handling then ends the process.
int console_control_handler(uint32_t type);

// The parent's target directory, the one the clean-up removes: registered once by
// the main flow, before the directory is made (its text may change until then;
// see make_target_directory), and kept for the process. Nothing is removed in a
// run that registers none (the child role, a run from a kept copy).
void watch_target_directory(const wchar_t *directory);
// Set by the main flow as the unpacking begins, after which the watched directory
// may hold files even where this run did not make it (false again only in tests).
void mark_unpacking_started(bool started);

// A first --cache run fills its kept copy in a sibling directory before the
// application runs in this process, which registers no console handler: console
// events wait meanwhile (see platform_defer_console_events).
void defer_interruption(void);
// When a console event came meanwhile: removes directory as the clean-up removes
// a target directory, unless another run holds it (*hold: this process's own hold,
// given up), and ends the process as the event would have. Returns otherwise.
void end_if_interrupted(const wchar_t *directory, platform_file *hold);
// The events reach the process again; one that came meanwhile ends it now.
void resume_interruption(void);

// Waits up to 5000 ms for a running child (ending it after that, then waiting for
// its end), then, once the watched target directory is made (or the unpacking has
// begun), removes it: up to 21 attempts 100 ms apart while a directory of that
// name is left; unless another run still holds it, which then removes it when it
// ends. Reports nothing.
void cleanup_child_and_directory(void);
