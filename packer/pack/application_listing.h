// The files of an application directory, as payload records.
#pragma once

#include "packer/image/build_settings.h" // launcher_target
#include "packer/pack/payload_writer.h"
#include "packer/record_limits.h"

#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

// One file of an application directory, not read yet: its record name, where it
// lies and its size when it was listed.
struct app_file {
    std::u16string name;
    std::string path;
    uint64_t size = 0;
    // The bytes packed in place of the file at path, when the packer made them
    // (a collected library without its debug sections, the launcher's preload list).
    std::shared_ptr<const std::string> contents;
};

// Lists every regular file below app_dir without reading it (a large application
// is read while it is compressed, never held whole): the main library (main_name,
// relative to app_dir) first, the others sorted by name. Names are relative with
// backslashes. Refuses, with a one-line reason naming the file, a missing main
// library, an unreadable file, a name that is too long or no valid UTF-8, and
// anything that would leave app_dir (an absolute or ".." main name, a symbolic
// link pointing outside); for a windows launcher also names Windows cannot hold
// (a ':', a device name, a trailing dot, names alike but for letter case), all
// of them at once, a line each in error.
struct listing_rules {
    launcher_target target = launcher_target::native;
    // Globs matched against the whole relative path ('/' between components; '*'
    // and '?' match '/' too, so "*.pdb" leaves out such files at any depth). A
    // directory that matches is left out with everything below it.
    std::vector<std::string> excludes;
    // Files never packed, however they lie in app_dir: the outputs being written.
    std::vector<std::string> outputs;
};
// What is left out beyond the rules, a line each naming it, goes to left_out:
// FIFOs, sockets, devices, symbolic links to directories (packed where they
// really lie) and empty directories, none of which a payload can carry.
bool list_app_files(const std::string &app_dir, const std::string &main_name,
                    const listing_rules &rules, std::vector<app_file> &files,
                    std::vector<std::string> &left_out, std::string &error);
