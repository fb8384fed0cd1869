// Starting the launcher's own executable again as the child instance.
#pragma once

#include "common/run_status.h"
#include "platform/platform.h"

#include <stdint.h>

// "Error, couldn't launch child"
extern const char message_cannot_launch_child[];

// The child command line that build_child_command_line writes (32768 units).
extern wchar_t child_command_line[];

// Starts the child with the parent's arguments, standard handles, environment and
// current directory, sweeps beside target_directory while it runs, waits for its
// end and sets *exit_code (1 when it cannot be read). A child that cannot be
// started gives the launch failure's line with the system's reason. Element 0 is
// the launcher's own path as get_executable_path first found it.
run_status launch_child(const wchar_t *target_directory, uint32_t *exit_code);

// Appends the elements, quoted so that the platform's usual splitting gives each
// element back, an empty one included, to child_command_line; abort() past 32767
// characters. Only where platform_child_takes_command_line.
void build_child_command_line(int count, wchar_t **elements);
