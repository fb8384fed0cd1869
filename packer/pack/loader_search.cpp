/*
 * Works out, as folders relative to the application's top, where the target's loader looks for a
 * library's imports. Windows gets a fixed list of three folders. For a native target, each run
 * path entry that starts at $ORIGIN is joined to the library's own folder by join_inside. Entries
 * that don't start at $ORIGIN, or that climb above the top, go to outside instead.
 */
#include "packer/pack/loader_search.h"

namespace {

// folder joined with relative, "." and ".." resolved; false when it climbs above
// the application's top.
bool join_inside(const std::string &folder, const std::string &relative, std::string &out) {
    std::vector<std::string> parts;
    std::string whole = folder.empty() ? relative : folder + "/" + relative;
    size_t start = 0;
    // Using <= lets a trailing slash yield one last empty part, which is skipped; "lib/../bin"
    // keeps "lib", pops it, then keeps "bin".
    while (start <= whole.size()) {
        size_t slash = whole.find('/', start);
        // With no slash left, a length of npos takes the rest of the string.
        std::string part = whole.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part == "..") {
            // A ".." with nothing left to pop would leave the application, so the join fails.
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    out.clear();
    for (const std::string &part : parts) {
        out += (out.empty() ? "" : "/") + part;
    }
    return true;
}

// The library's own $ORIGIN run path entries as folders of the application.
void origin_folders(const app_library &library, std::vector<std::string> &folders,
                    std::vector<std::string> *outside) {
    for (const std::string &entry : library.headers.run_paths) {
        std::string rest;
        for (const char *origin : {"$ORIGIN", "${ORIGIN}"}) {
            std::string token = origin;
            if (entry.compare(0, token.size(), token) == 0 &&
                (entry.size() == token.size() || entry[token.size()] == '/')) {
                // The added "/" keeps rest non-empty for a bare "$ORIGIN", so it still counts as
                // the library's own folder.
                rest = entry.substr(token.size()) + "/";
            }
        }
        std::string folder;
        // An empty rest means the entry didn't start at either $ORIGIN form.
        if (rest.empty() || !join_inside(folder_of(library.path), rest, folder)) {
            if (outside != nullptr) {
                outside->push_back(entry);
            }
            continue;
        }
        folders.push_back(folder);
    }
}

} // namespace

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> loader_folders(launcher_target target, const app_library &library,
                                        const app_library &main,
                                        std::vector<std::string> &outside) {
    std::vector<std::string> folders;
    if (target == launcher_target::windows) {
        return {folder_of(library.path), folder_of(main.path), ""};
    }
    origin_folders(library, folders, &outside);
    if (!library.headers.runpath && !main.headers.runpath && library.path != main.path) {
        // A null outside keeps the main library's entries that lead elsewhere from being reported
        // for this library.
        origin_folders(main, folders, nullptr);
    }
    return folders;
}
