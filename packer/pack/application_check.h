// Checks of an application against the launcher it is packed into, made before
// the long compression: mistakes that would otherwise show only on a user's
// machine, with a message that names no file.
#pragma once

#include "packer/pack/application_listing.h"
#include "packer/image/build_settings.h"

#include <string>
#include <vector>

// The main library is a library of the target's format and machine that exports a
// visible run_code with C linkage. False with one line naming the file and what
// is wrong.
bool check_main_library(const app_file &main, launcher_target target, std::string &error);

// A line each, naming the file: a library of the application that needs another
// which neither the application (where the target's loader looks for it) nor the
// target system provides; a native library whose run path leads outside the
// application. Files that are no library of the target are passed over. The
// libraries named in preloaded (record names, '/' separated), which the launcher
// loads before the main library, are found by every library of its process, but
// not by a program the application starts.
std::vector<std::string> dependency_warnings(const std::vector<app_file> &files,
                                             launcher_target target,
                                             const std::vector<std::string> &preloaded);

// A native library that names what it needs by a path ("../lib/libq.so", linked
// by a path to a library without a soname): the loader takes it from the current
// directory of each run, so no launcher could run it. False with one line
// naming the file and how to mend the link.
bool check_needed_names(const std::vector<app_file> &files, launcher_target target,
                        std::string &error);

// Why each library that the application imports is left to the target system, a
// line each ("left out libGL.so.1 (needed by main.so): belongs to ..."), sorted.
std::vector<std::string> system_library_lines(const std::vector<app_file> &files,
                                              launcher_target target);
