/*
 * Reads the /proc/self/exe link; a failed or empty read gives "." instead.
 */
#include "packer/own_path.h"

#include <limits.h>
#include <unistd.h>

std::string own_executable_path(void) {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    return std::string(path, static_cast<size_t>(length));
}
