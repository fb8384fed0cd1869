// Where a record may be unpacked: its name as a path below a chosen directory.
#pragma once

#include <string>

// The record name as a relative path with '/' separators in UTF-8, or false with
// the reason when it could leave the directory it is unpacked into: empty, absolute,
// with a drive or stream colon, an empty or ".." component, or no valid UTF-16.
// Both separators count, as Windows treats them alike.
bool record_relative_path(const std::u16string &name, std::string &path, std::string &reason);
