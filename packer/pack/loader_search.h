// Where the target's loader looks for the libraries that a library of the
// application imports, as folders of the unpacked application.
#pragma once

#include "packer/image/build_settings.h" // launcher_target
#include "packer/pack/library_headers.h"

#include <string>
#include <vector>

// A library of the application: its relative path ('/' separated) and headers.
struct app_library {
    const std::string &path;
    const library_headers &headers;
};

// The folders (relative, '/' separated, "" the top) searched for what library
// imports, main being the main library. Native: the library's run path entries
// that start at $ORIGIN, and without a DT_RUNPATH of its own also the main
// library's DT_RPATH ones, which the loader searches for everything it loads on
// the main library's behalf. Windows: the library's folder, the main library's
// and the top. Run path entries that lead outside the application are appended
// to outside as written.
std::vector<std::string> loader_folders(launcher_target target, const app_library &library,
                                        const app_library &main, std::vector<std::string> &outside);

// The folder part of a relative path ("" at the top).
std::string folder_of(const std::string &path);
