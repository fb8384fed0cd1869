#include "packer/image/build_settings.h"

#include "packer/whole_files.h"
#include "packer/host.h"

std::string prebuilt_launcher_path(const build_settings &settings) {
    if (!settings.launcher.empty()) {
        return settings.launcher;
    }
    // Found from where the packer itself lies, so that a moved installation works.
    std::string bin = directory_of(own_executable_path());
    return bin + "/../lib/onefile/" +
           (settings.target == launcher_target::windows ? "launcher-windows.exe"
                                                        : "launcher-native");
}
