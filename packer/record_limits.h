// What the packer keeps to when it writes a payload and expects when it reads
// one back.
#pragma once

#include "common/wide_text.h" // record_name_capacity, path_capacity

#include <stddef.h>

// The launcher's limits on a record, in UTF-16 units without the terminator its
// buffers hold: its name, and the path the target directory, one separator and
// the name make together (the target directory's own length is reserved at its
// largest usual size).
enum : size_t {
    record_name_limit = record_name_capacity - 1,
    record_path_limit = path_capacity - 1,
    target_directory_reserve = 320,
};
