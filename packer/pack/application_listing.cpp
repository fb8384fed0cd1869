/*
 * Lists an application directory as payload records. list_app_files resolves the root and the main
 * library and turns each output path into a real path. It then has walk collect every regular
 * file's relative '/' name recursively, noting entries a payload cannot carry in left_out. The
 * names are sorted with the main library first, and describe_files turns each into a UTF-16 record
 * name and size. Hard failures stop at the first one, in error; Windows naming problems pile up
 * separately and are joined into error at the end, so every such name is told in one run.
 */
#include "packer/pack/application_listing.h"

#include "packer/whole_files.h"
#include "packer/host.h"
#include "packer/utf16_text.h"
#include "packer/pack/windows_names.h"

#include <algorithm>
#include <map>
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// Whether a glob of listing_rules::excludes matches the relative path.
bool glob_matches(const char *glob, const char *path) {
    // Backtracking to the last '*' is enough for globs of '*' and '?' alone.
    const char *star = nullptr, *resume = nullptr;
    // With glob "*.so" and path "a/b.so", the '*' first matches nothing; each mismatch on '.'
    // moves resume one character on, until it reaches ".so" and the rest matches character by
    // character.
    while (*path != 0) {
        if (*glob == '*') {
            star = glob++;
            resume = path;
        } else if (*glob == '?' || *glob == *path) {
            ++glob, ++path;
        } else if (star != nullptr) {
            glob = star + 1;
            path = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the path, so "lib*" matches "lib" itself.
    while (*glob == '*') {
        ++glob;
    }
    return *glob == 0;
}

// Strictly below root: root itself is not inside, and with root "/app" the path "/app2/x" fails on
// the '/' test.
bool inside(const std::string &root, const std::string &path) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// What walk leaves out, and tells of.
struct walk_rules {
    const listing_rules &rules;
    // Compared with each file's real path, so an output reached through a link or another spelling
    // is still left out.
    std::vector<std::string> real_outputs;
    // The caller's vector: walk appends to it through this reference although it receives
    // walk_rules as const.
    std::vector<std::string> &left_out;

    bool excluded(const std::string &name) const {
        for (const std::string &glob : rules.excludes) {
            if (glob_matches(glob.c_str(), name.c_str())) {
                return true;
            }
        }
        return false;
    }
};

// Relative names of the regular files below dir, each with forward slashes.
bool walk(const std::string &root, const std::string &real_root, const std::string &relative,
          const walk_rules &rules, std::vector<std::string> &names, std::string &error) {
    std::string dir = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> entries;
    if (!list_directory(dir, entries, error)) {
        return false;
    }
    // Only subdirectories are reported as empty.
    if (entries.empty() && !relative.empty()) {
        rules.left_out.push_back(dir + ": an empty directory, which a payload cannot carry");
    }
    for (const std::string &entry : entries) {
        std::string name = relative.empty() ? entry : relative + "/" + entry;
        std::string path = root + "/" + name;
        // Exclusion is tested before inspecting, so a matching directory is never entered and
        // nothing below it is listed or reported.
        if (rules.excluded(name)) {
            continue;
        }
        path_info info = inspect_path(path, false);
        if (info.kind == path_kind::missing) {
            error = path + ": cannot read: " + strerror(info.error);
            return false;
        }
        if (info.kind == path_kind::link) {
            std::string target = real_path(path);
            // An unresolvable link (empty real path) is refused the same way as one leading
            // outside the real root.
            if (target.empty() || !inside(real_root, target)) {
                error = path + ": symbolic link points outside the application directory";
                return false;
            }
            info = inspect_path(path, true);
            if (info.kind == path_kind::missing) {
                error = path + ": cannot read: " + strerror(info.error);
                return false;
            }
            // Linked directories are not followed; their files are listed where they really lie,
            // and following a link to a parent would loop.
            if (info.kind == path_kind::directory) {
                rules.left_out.push_back(path + ": a symbolic link to a directory, which is " +
                                         "packed where it really lies");
                continue;
            }
        }
        if (info.kind == path_kind::directory) {
            if (!walk(root, real_root, name, rules, names, error)) {
                return false;
            }
        } else if (info.kind == path_kind::file) {
            std::string real = real_path(path);
            if (std::find(rules.real_outputs.begin(), rules.real_outputs.end(), real) ==
                rules.real_outputs.end()) {
                names.push_back(name);
            }
        } else {
            rules.left_out.push_back(path + ": neither a file nor a directory (a FIFO, a socket "
                                            "or a device), which a payload cannot carry");
        }
    }
    return true;
}

// Fails for a name no launcher can carry; a name Windows cannot hold goes to
// problems instead, so that every such name is told in one run.
bool record_name(const std::string &path, const std::string &relative, launcher_target target,
                 std::u16string &name, std::vector<std::string> &problems, std::string &error) {
    // Checked on the UTF-8 name, before '/' becomes the record separator below.
    if (relative.find('\\') != std::string::npos) {
        error = path + ": name contains a backslash, which the launcher takes for a separator";
        return false;
    }
    if (!utf8_to_utf16(relative, name)) {
        error = path + ": name is not valid UTF-8";
        return false;
    }
    // Record names use '\\' between components on every target, so "lib/a.so" becomes "lib\a.so".
    std::replace(name.begin(), name.end(), u'/', u'\\');
    if (name.size() > record_name_limit) {
        error = path + ": name is " + std::to_string(name.size()) +
                " UTF-16 units long, more than the launcher's limit of " +
                std::to_string(record_name_limit);
        return false;
    }
    if (name.size() + 1 + target_directory_reserve > record_path_limit) {
        error = path + ": name is too long to fit below the target directory";
        return false;
    }
    // Collected rather than returned, so the remaining files still get checked.
    std::string problem = target == launcher_target::windows ? windows_name_problem(name) : "";
    if (!problem.empty()) {
        problems.push_back(path + ": name " + problem);
    }
    // Only a single component of two units ending in ':', such as "C:", is refused here, and on
    // every target.
    if (name.find(u'\\') == std::u16string::npos && name.size() == 2 && name[1] == u':') {
        error = path + ": name looks like a drive";
        return false;
    }
    return true;
}

// Windows takes names that differ only in letter case for one file: the later
// one would overwrite the earlier when unpacked.
void no_names_alike_on_windows(const std::vector<app_file> &files,
                               std::vector<std::string> &problems) {
    std::map<std::u16string, const app_file *> seen;
    for (const app_file &file : files) {
        // emplace keeps the first file, so with "A.dll" listed before "a.dll" the line names a.dll
        // against A.dll.
        auto added = seen.emplace(windows_folded_name(file.name), &file);
        if (!added.second) {
            problems.push_back(file.path + ": name differs only in letter case from " +
                               added.first->second->path +
                               ", which Windows takes for the same file");
        }
    }
}

// The main library's name inside the application directory, '/' separated and
// without "./" in front, and its real path; false when it would lie elsewhere or
// is no file.
bool find_main_library(const std::string &app_dir, const std::string &real_root,
                       const std::string &main_name, std::string &main, std::string &real_main,
                       std::string &error) {
    main = main_name;
    // Every leading "./" goes, so "././lib/m.so" becomes "lib/m.so", as walk would spell it.
    while (main.compare(0, 2, "./") == 0) {
        main.erase(0, 2);
    }
    std::replace(main.begin(), main.end(), '\\', '/');
    // Refused by spelling alone, even "lib/../m.so", which would stay inside; a ':' second
    // character catches drive paths such as "C:/m.so".
    bool escapes = main.empty() || main[0] == '/' || main == ".." ||
                   main.compare(0, 3, "../") == 0 || main.find("/../") != std::string::npos ||
                   (main.size() >= 3 && main.compare(main.size() - 3, 3, "/..") == 0) ||
                   (main.size() >= 2 && main[1] == ':');
    if (escapes) {
        error = main_name + ": the main library must be a path inside " + app_dir;
        return false;
    }
    std::string main_path = app_dir + "/" + main;
    real_main = real_path(main_path);
    // Links are followed: the main library may be a link, but it must end at a regular file.
    if (real_main.empty() || inspect_path(main_path, true).kind != path_kind::file) {
        error = main_path + ": main library not found";
        return false;
    }
    // Tested on the real path, so a main name through a link that leaves the directory is refused.
    if (!inside(real_root, real_main)) {
        error = main_path + ": main library lies outside the application directory";
        return false;
    }
    return true;
}

// One entry for each name: its path, its record name and its size.
bool describe_files(const std::string &app_dir, const std::vector<std::string> &names,
                    launcher_target target, std::vector<app_file> &files,
                    std::vector<std::string> &problems, std::string &error) {
    files.clear();
    for (const std::string &name : names) {
        app_file file;
        file.path = app_dir + "/" + name;
        if (!record_name(file.path, name, target, file.name, problems, error)) {
            return false;
        }
        // Opened only to prove the file can be read; its bytes are read later.
        FILE *handle = open_file(file.path, "rb");
        path_info info;
        // info is set only after a successful open, so the message takes errno when the open
        // failed and the inspect error otherwise.
        if (handle == nullptr || (info = inspect_path(file.path, true)).kind != path_kind::file) {
            error =
                file.path + ": cannot read: " + strerror(handle == nullptr ? errno : info.error);
            if (handle != nullptr) {
                fclose(handle);
            }
            return false;
        }
        fclose(handle);
        file.size = info.size;
        files.push_back(std::move(file));
    }
    return true;
}

} // namespace

bool list_app_files(const std::string &app_dir, const std::string &main_name,
                    const listing_rules &rules, std::vector<app_file> &files,
                    std::vector<std::string> &left_out, std::string &error) {
    std::string real_root = real_path(app_dir), main, real_main;
    if (real_root.empty() || inspect_path(real_root, true).kind != path_kind::directory) {
        error = app_dir + ": not a readable directory";
        return false;
    }
    if (!find_main_library(app_dir, real_root, main_name, main, real_main, error)) {
        return false;
    }
    walk_rules walking = {rules, {}, left_out};
    for (const std::string &output : rules.outputs) {
        // The output does not exist yet on a first pack: its directory does.
        std::string directory = real_path(directory_of(output));
        // An output whose directory cannot be resolved takes no part in the comparison.
        if (!directory.empty()) {
            walking.real_outputs.push_back(directory + "/" + base_name(output));
        }
    }
    // Checked before the walk, which would skip the main library for either reason without a word.
    if (walking.excluded(main) ||
        std::find(walking.real_outputs.begin(), walking.real_outputs.end(), real_main) !=
            walking.real_outputs.end()) {
        error = app_dir + "/" + main +
                ": the main library is left out (--exclude, or it is the output)";
        return false;
    }
    std::vector<std::string> names, problems;
    if (!walk(app_dir, real_root, "", walking, names, error)) {
        return false;
    }
    std::sort(names.begin(), names.end());
    names.erase(std::remove(names.begin(), names.end(), main), names.end());
    // Sorted by bytes, then the main library goes to the front; it is inserted even when walk did
    // not list it, as when its path runs through a linked directory.
    names.insert(names.begin(), main);
    if (!describe_files(app_dir, names, rules.target, files, problems, error)) {
        return false;
    }
    if (rules.target == launcher_target::windows) {
        no_names_alike_on_windows(files, problems);
    }
    // One line each, as the packer prints its errors.
    for (const std::string &problem : problems) {
        // The first problem starts bare; each later one is prefixed with a newline and
        // "onefile-pack: ", so three problems give three lines.
        error += (error.empty() ? "" : "\nonefile-pack: ") + problem;
    }
    // Any problem fails the listing, even though files is already filled.
    return problems.empty();
}
