// The libraries that a target system itself provides, so an application must not
// carry them: what the packer never collects and the dependency check takes as
// there on every user's machine.
#pragma once

#include "packer/image/build_settings.h" // launcher_target

#include <string>

// Why name (as a library names it among its imports) is left to the target
// system, a short clause ("belongs to the C library (glibc)"); null when the
// application must carry it. Windows compares without regard to letter case, as
// its loader does.
const char *system_library_reason(launcher_target target, const std::string &name);

inline bool is_system_library(launcher_target target, const std::string &name) {
    return system_library_reason(target, name) != nullptr;
}
