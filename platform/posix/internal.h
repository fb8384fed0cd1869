// State shared between the files of the POSIX layer.
#pragma once

#include "platform/platform.h"

#include <stddef.h>

// The error code of the last failing operation of this thread, kept at the failure.
// C's thread storage rather than C++'s: an extern thread_local is reached through a
// wrapper function, which the sanitized build cannot be trusted to link soundly.
extern __thread long platform_saved_error;
// The C runtime's own byte argument vector, as main received it, and its length.
extern char **platform_byte_arguments;
extern size_t platform_byte_argument_count;
// The code under which a failure's own text is reported (the dynamic loader's,
// say), for failures that the system gives no code of its own.
extern const long platform_loader_error;
extern char platform_loader_text[1024];

// Fills each standard stream (0, 1, 2) that is closed with /dev/null, closed on
// exec, so that no descriptor of the launcher takes its number.
void posix_fill_closed_standard_streams(void);
// The launcher's own file where /proc cannot show it, resolved: the file the system
// started or argv[0], only when it holds the image that runs, which stays open from
// then on (posix_own_image_descriptor); null, the reason saved, when neither does.
const char *posix_own_image_without_proc(void);
// That file's descriptor, -1 when none was needed or it was released.
int posix_own_image_descriptor(void);
// Closes it: the application is not to see it.
void posix_release_own_image(void);
// The absolute path with "." and ".." components and repeated separators removed
// lexically, as the Windows full-path call does; on the heap, null when memory is short.
char *normalised_path(const char *path);
