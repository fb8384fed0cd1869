// Whether a path spec can be expanded at all, judged without running it: what
// the packer checks before it puts a chosen target directory spec into a launcher.
#pragma once

#include <string>

// Empty when every "{NAME}" of spec (UTF-8) names a variable, every brace
// belongs to one and the spec is an absolute path; otherwise a short reason naming
// the fault. windows: a windows launcher's spec, whose absolute paths begin with a
// drive ("C:\\") or "\\\\".
std::string path_spec_fault(const char *spec, bool windows);
// As path_spec_fault, for the cache folder: it must
// name the same folder on every run, so PID, RANDOM, TIME and TIME_US are faults.
std::string cache_folder_spec_fault(const char *spec, bool windows);
