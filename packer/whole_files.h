// Whole files in and out, as the packer handles them: read at once, written
// through a temporary name so that a failure leaves nothing behind.
#pragma once

#include <stdio.h>
#include <string>

// Reads the whole file; false with "PATH: cannot read: REASON".
bool read_file(const std::string &path, std::string &bytes, std::string &error);
// Output written through path.partial, renamed over path once finished (or
// removed when abandoned), so that a failure leaves nothing behind: open, write
// as often as needed, then finish or abandon; false with "PATH: cannot write: REASON".
struct atomic_file {
    std::string path;
    FILE *file = nullptr;
    int saved_errno = 0; // of the first failure
};
// An executable file is made with mode 0755.
bool open_atomic_file(atomic_file &out, const std::string &path, std::string &error,
                      bool executable = false);
bool write_atomic_file(atomic_file &out, const void *data, size_t size);
// Writes size bytes over the file's first ones: a head known only at the end.
bool rewrite_atomic_file_start(atomic_file &out, const void *data, size_t size);
bool finish_atomic_file(atomic_file &out, std::string &error);
void abandon_atomic_file(atomic_file &out);
// The directory part of a path: "." when it has none.
std::string directory_of(const std::string &path);
// The part after the last slash.
std::string base_name(const std::string &path);
// False with "PATH: the output directory DIR does not exist" when path cannot be
// created because its directory is missing, so that a long packing fails early.
bool check_output_directory(const std::string &path, std::string &error);
