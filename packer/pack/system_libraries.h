// The libraries that a target system itself provides, so an application need not
// carry them: what a dependency check takes as there on every user's machine.
#pragma once

#include "packer/image/build_settings.h" // launcher_target

#include <string>

// True when name (as a library names it among its imports) is one of the target
// system's own. Windows compares without regard to letter case, as its loader does.
bool is_system_library(launcher_target target, const std::string &name);
