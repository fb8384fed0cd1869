// The path of the running packer's own executable.
#pragma once

#include <string>

// An absolute path of the packer's executable ('/' separators), or "." when the
// system cannot say.
std::string own_executable_path(void);
