// The process-wide state that the launcher's parts share. Each item has one
// writer, named beside it; the console handler's thread only reads.
#pragma once

#include "common/wide_text.h"

enum instance_role { parent_instance, child_instance };

// Decided once at start-up by the launcher's main flow; read by the extraction.
extern instance_role current_role;
// The absolute target directory; written by the main flow (again, with a new
// RANDOM token, while the path it names is taken, before the clean-up may read
// it), read by the extraction and the clean-up.
extern wchar_t target_directory[path_capacity];
// 0 at start; set to 1 by the extraction just before its first read; never cleared.
extern volatile unsigned char unpacking_started;
// Target directory, one separator and the first record's name; set once by the extraction.
extern wchar_t main_dll_path[path_capacity];
