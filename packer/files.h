// Whole files in and out, as the packer handles them: read at once, written
// through a temporary name so that a failure leaves nothing behind.
#pragma once

#include <string>

// Reads the whole file; false with "PATH: cannot read: REASON".
bool read_file(const std::string &path, std::string &bytes, std::string &error);
// Writes bytes to a new or truncated file; false when any step fails.
bool write_file(const std::string &path, const std::string &bytes);
// Writes path.partial, then renames it over path; false with "PATH: cannot write: REASON".
bool write_file_atomically(const std::string &path, const std::string &bytes, std::string &error);
// The directory part of a path: "." when it has none.
std::string directory_of(const std::string &path);
// The part after the last slash.
std::string base_name(const std::string &path);
// False with "PATH: the output directory DIR does not exist" when path cannot be
// created because its directory is missing, so that a long packing fails early.
bool check_output_directory(const std::string &path, std::string &error);
