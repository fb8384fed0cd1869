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
// application. Files that are no library of the target are passed over.
std::vector<std::string> dependency_warnings(const std::vector<app_file> &files,
                                             launcher_target target);
