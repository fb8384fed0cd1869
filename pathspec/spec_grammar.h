// Whether a path spec can be expanded at all, judged without running it: what
// the packer checks before it puts a chosen target directory spec into a launcher.
#pragma once

// The variables a path spec may name, compared without regard to ASCII case.
extern const char *const path_variable_names[];
extern const int path_variable_count;

// Null when every "{NAME}" of spec (UTF-8) names a variable and every brace
// belongs to one; otherwise a short reason naming the fault.
const char *path_spec_fault(const char *spec);
// As path_spec_fault, for the folder that keeps a cache's directories: it must
// name the same folder on every run, so PID, RANDOM, TIME and TIME_US are faults.
const char *cache_folder_spec_fault(const char *spec);
