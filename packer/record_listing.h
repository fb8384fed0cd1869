// Records as onefile-pack shows them, for --list and --dry-run: a line each with
// the size and the name, then the count and the total.
#pragma once

#include "packer/image/build_settings.h" // launcher_target

#include <stdint.h>
#include <stdio.h>
#include <string>

// "%12 size  name": the name in UTF-8 with control characters escaped as \xNN, so
// that a name with a line break is still one line, and its separators those of
// the target's paths.
void print_record_line(FILE *out, uint64_t size, const std::u16string &name,
                       launcher_target target);
// "N files, X bytes".
void print_record_total(FILE *out, size_t files, uint64_t bytes);
