// What onefile-pack needs from the system it runs on: Linux and other POSIX
// systems (host_posix.cpp), or Windows (host_win32.cpp). Paths are UTF-8; a
// path may use '/' on both, and '\' too on Windows.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

// The separators a path of this system may use; the first is the one to write.
extern const char host_path_separators[];

// The packer's own main, which the system's entry calls with UTF-8 arguments.
int packer_main(int argc, char **argv);

enum class path_kind { missing, file, directory, link, other };
struct path_info {
    path_kind kind = path_kind::missing;
    uint64_t size = 0;
    int error = 0; // errno of a failed query (ENOENT for a missing path)
};
// What lies at path; a symbolic link is followed when follow is true.
path_info inspect_path(const std::string &path, bool follow);
// The names in dir, without "." and ".."; false with "DIR: cannot read directory: REASON".
bool list_directory(const std::string &dir, std::vector<std::string> &names, std::string &error);
// The absolute path with every link resolved, '/' separated on POSIX; "" when
// it cannot be resolved.
std::string real_path(const std::string &path);
// fopen with a UTF-8 path.
FILE *open_file(const std::string &path, const char *mode);
// The machine's physical memory in bytes, 0 when the system cannot tell.
uint64_t physical_memory_size(void);
// The size of an open file, 0 when the system cannot tell.
uint64_t open_file_size(FILE *file);
// count bytes at offset of an open file into out; false unless all were read.
bool read_file_range(FILE *file, uint64_t offset, size_t count, std::string &out);
// A folder that files are written below, held open from the start: every level
// below it is opened from the one above it, never through a symbolic link, so that
// no folder on the way can be swapped for a link to elsewhere meanwhile (Windows:
// each level is held so that it can be neither renamed nor removed).
struct held_folder;
// Holds dir, made when missing. dir itself must be a folder and no symbolic link
// (ELOOP), so that a link planted there cannot send the files elsewhere. Null with
// errno set.
held_folder *hold_folder(const std::string &dir);
void release_folder(held_folder *folder);
// A new or truncated file at relative ('/' separated, every part a plain name)
// below folder, the folders on the way made as needed. Never reached through a
// symbolic link, never a file of other names (hard links), whose contents would
// change under those too, never anything but a plain file. Every file may be run,
// as in a launcher's own run (the payload records no mode). Null with errno set and
// failed the part of relative where it failed: ELOOP for a symbolic link, ENOTDIR
// for something else in a folder's place, EMLINK for a file of several names,
// EISDIR for a file's place taken by something else.
FILE *create_file_below(held_folder *folder, const std::string &relative, std::string &failed);
// Gives a file just written the permission to run (on systems that have one).
bool mark_executable(FILE *file);
// Creates one directory level; false with errno set (EEXIST when something is there).
bool make_directory(const std::string &path);
// Renames from over to, replacing what was there; false with errno set.
bool replace_file(const std::string &from, const std::string &to);
// Removes a file; false with errno set.
bool remove_file(const std::string &path);
// Whether standard error is a terminal (for the progress bar).
bool stderr_is_terminal(void);
// The path of the packer's own executable, or "." when the system cannot say.
std::string own_executable_path(void);
// The folders in which this machine keeps the libraries that an application for
// a launcher target may import, in the order its loader or toolchain would use
// them: for native, LD_LIBRARY_PATH and the loader's own folders; for windows,
// the MinGW-w64 sysroot and compilers' runtime folders (PATH on Windows).
std::vector<std::string> host_library_folders(bool windows_target);
