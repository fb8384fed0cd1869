// onefile-pack's command line: what to do and with which settings.
#pragma once

#include "packer/image/build_settings.h"
#include "packer/pack/payload_writer.h"

#include <string>
#include <vector>

enum class packer_mode { pack, write_payload, given_payload, list, extract, help, version };

struct packer_options {
    packer_mode mode = packer_mode::pack;
    build_settings settings;
    compression_settings compression;
    std::string main_name, app_dir;
    std::string payload_file;  // --write-payload FILE, or --payload FILE
    std::string launcher, dir; // --list LAUNCHER, --extract LAUNCHER DIR
    bool quiet = false;
    bool summary = false;              // --list: a line for each top-level folder
    bool strict = false;               // warnings about the application end the pack as errors
    bool dry_run = false;              // check and list what would be packed; write nothing
    bool target_spec_given = false;    // --target-dir, even an empty one
    bool frame_size_given = false;     // --frame-size, 0 (one frame) included
    std::vector<std::string> excludes; // --exclude GLOB, relative paths left out
    bool collect = true;               // fetch the libraries the application lacks
    std::vector<std::string> library_folders; // --library-path DIR, searched first
    std::string max_glibc;                    // --max-glibc X.Y: the newest glibc allowed
    bool keep_debug = false;                  // collected libraries keep their debug sections
};

// Reads argv into options (defaults first: level 6, a thread for each core).
// False with a one-line reason when the arguments make no valid command.
bool parse_command_line(int argc, char **argv, packer_options &options, std::string &error);

// The text of --help, with the defaults this machine gets.
std::string help_text(void);
