// File names that a Windows system cannot hold, refused when packing for it
// rather than met on a user's machine.
#pragma once

#include <string>

// Why Windows could not make a file of this record name (components separated by
// backslashes); empty when it can.
std::string windows_name_problem(const std::u16string &name);

// The form under which Windows compares names, which ignores letter case (folded
// for ASCII letters only).
std::u16string windows_folded_name(const std::u16string &name);
