// Reading a built launcher back without running it: what it carries, and its
// files unpacked into a directory.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>

// Prints the launcher's target, build-time texts, the packer that made it, its
// frames and records (size, name) on out; with summary, a line for each top-level
// folder (files, bytes) in place of the records. False with a one-line reason
// naming the launcher when it cannot be read; what was read before a fault in the
// payload is printed first.
bool list_launcher(const std::string &launcher, bool summary, FILE *out, std::string &error);

struct extraction_summary {
    size_t files = 0;
    uint64_t bytes = 0;
};

// Writes the launcher's records below dir (made when missing). Every name is
// checked before anything is written: one that would leave dir refuses the whole
// launcher. Symbolic links already inside dir are never followed.
bool extract_launcher(const std::string &launcher, const std::string &dir,
                      extraction_summary &summary, std::string &error);
