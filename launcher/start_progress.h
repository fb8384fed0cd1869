// The progress of a long start: a parent whose unpacking is still going after a
// moment shows how far it is, until the child starts or the run ends. A start
// that ends sooner shows nothing.
#pragma once

#include <stdint.h>

// How long an unpacking goes unseen, in 100-nanosecond units: about what a person
// still takes for an instant response.
enum : int64_t { progress_delay = 3000000 };

// Parent, as unpacking begins: watches the payload's decoding, unless the launcher
// was packed to show no progress.
void begin_start_progress(void);
// Closes the window or erases the line, if one is shown; stops watching.
void end_start_progress(void);
// The same for an interruption's handler, on a thread of its own: closes the
// window or erases the line, and nothing is shown after, while the main thread
// may still be unpacking.
void erase_start_progress(void);
