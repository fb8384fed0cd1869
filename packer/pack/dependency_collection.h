// The libraries an application imports and does not carry, fetched from where
// the packing machine keeps them for the target, so that a user never copies
// them in by hand.
#pragma once

#include "packer/image/build_settings.h" // launcher_target
#include "packer/pack/application_listing.h"

#include <string>
#include <vector>

struct collection_rules {
    launcher_target target = launcher_target::native;
    // Folders searched first, in order (--library-path); then where the
    // importer's run path leads on this machine (a DLL's own folder), and the
    // machine's folders for the target (host_library_folders).
    std::vector<std::string> folders;
};

// For each library of files (the main library first) that imports one which is
// neither part of the target system nor anywhere in the application, looks for
// a library of the target's format of that name and appends it to files, at the
// first folder where the target's loader will look for it (beside the main
// library when the importer names none); the libraries added are searched in
// turn. A line for each, "added NAME from PATH", goes to added. What is found
// nowhere is left to the dependency check. The record names of the libraries
// added that the main library does not load through its own imports (and of
// the added ones they import) go to preload, each after those it needs: the
// launcher loads them before the main library, so that a module loaded later
// finds them.
void collect_dependencies(std::vector<app_file> &files, const collection_rules &rules,
                          std::vector<std::string> &added, std::vector<std::string> &preload);

// The record that lists preload for the launcher: each name in UTF-16LE with
// the target's separators, ended by a zero unit.
app_file preload_list_file(const std::vector<std::string> &preload, launcher_target target);
extern const char preload_list_name[];
