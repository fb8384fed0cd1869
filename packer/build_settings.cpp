#include "packer/build_settings.h"

#include <stdlib.h>

// The build tree tells the packer where its prebuilt launchers are; the
// environment may point elsewhere.
static std::string setting(const char *variable, const char *built_in) {
    const char *value = getenv(variable);
    return value != nullptr && *value != 0 ? value : built_in;
}

std::string runtime_directory(launcher_target target) {
    return target == launcher_target::windows
               ? setting("ONEFILE_RUNTIME_WINDOWS", ONEFILE_DEFAULT_RUNTIME_WINDOWS)
               : setting("ONEFILE_RUNTIME_NATIVE", ONEFILE_DEFAULT_RUNTIME_NATIVE);
}

std::string build_inputs_directory(void) {
    return setting("ONEFILE_BUILD_INPUTS", ONEFILE_DEFAULT_BUILD_INPUTS);
}
