/*
 * Collects an application directory's regular files for packing, the main library first and the
 * rest in sorted order, each with its launcher record name and its size. list_app_files resolves
 * the directory's real path and rejects a main name that climbs out of the directory or names a
 * drive. It then gathers relative names through walk, converts each with record_name, and opens
 * each file to confirm it can be read. Symbolic links are followed only when they resolve inside
 * the real root, and a link to a directory is skipped. The first failure stops everything and
 * leaves a one-line reason in error.
 */
#include "packer/app_files.h"

#include "packer/files.h"
#include "packer/host.h"
#include "packer/text.h"

#include <algorithm>
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// True only for a path strictly below root: the character after the prefix must be '/', so root
// "/a" does not contain "/ab", and root itself is not inside.
bool inside(const std::string &root, const std::string &path) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// Relative names of the regular files below dir, each with forward slashes.
bool walk(const std::string &root, const std::string &real_root, const std::string &relative,
          std::vector<std::string> &names, std::string &error) {
    // An empty relative means the top directory, and names grow by one '/' segment for each level
    // of recursion.
    std::string dir = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> entries;
    if (!list_directory(dir, entries, error)) {
        return false;
    }
    for (const std::string &entry : entries) {
        std::string name = relative.empty() ? entry : relative + "/" + entry;
        std::string path = root + "/" + name;
        // Passing false inspects the link itself rather than what it points at, so links are
        // caught before they are followed.
        path_info info = inspect_path(path, false);
        if (info.kind == path_kind::missing) {
            error = path + ": cannot read: " + strerror(info.error);
            return false;
        }
        if (info.kind == path_kind::link) {
            std::string target = real_path(path);
            // An empty real_path means the link could not be resolved, and that is refused the
            // same way as a link pointing outside.
            if (target.empty() || !inside(real_root, target)) {
                error = path + ": symbolic link points outside the application directory";
                return false;
            }
            // Inspected again, this time through the link, to learn what kind of thing it points
            // at.
            info = inspect_path(path, true);
            if (info.kind == path_kind::missing) {
                error = path + ": cannot read: " + strerror(info.error);
                return false;
            }
            if (info.kind == path_kind::directory) {
                continue; // the directory is packed where it really lies
            }
        }
        if (info.kind == path_kind::directory) {
            if (!walk(root, real_root, name, names, error)) {
                return false;
            }
        } else if (info.kind == path_kind::file) {
            // Any kind other than directory or file falls through both branches and is left out
            // without an error.
            names.push_back(name);
        }
    }
    return true;
}

bool record_name(const std::string &path, const std::string &relative, launcher_target target,
                 std::u16string &name, std::string &error) {
    // This is checked on the UTF-8 name, before '/' turns into '\\' below, because a literal
    // backslash would then look like a separator.
    if (relative.find('\\') != std::string::npos) {
        error = path + ": name contains a backslash, which the launcher takes for a separator";
        return false;
    }
    if (!utf8_to_utf16(relative, name)) {
        error = path + ": name is not valid UTF-8";
        return false;
    }
    // The launcher's names use '\\' between components, so "lib/a.so" becomes "lib\\a.so".
    std::replace(name.begin(), name.end(), u'/', u'\\');
    if (name.size() > record_name_limit) {
        error = path + ": name is " + std::to_string(name.size()) +
                " UTF-16 units long, more than the launcher's limit of 1023";
        return false;
    }
    // The 1 is the separator placed between the target directory and this name.
    if (name.size() + 1 + target_directory_reserve > record_path_limit) {
        error = path + ": name is too long to fit below the target directory";
        return false;
    }
    if (target == launcher_target::windows && name.find(u':') != std::u16string::npos) {
        error = path + ": name has a ':', which names a drive or a stream on Windows";
        return false;
    }
    // This applies to both targets: a single component of two units ending in ':', such as "C:",
    // is refused.
    if (name.find(u'\\') == std::u16string::npos && name.size() == 2 && name[1] == u':') {
        error = path + ": name looks like a drive";
        return false;
    }
    return true;
}

} // namespace

bool list_app_files(const std::string &app_dir, const std::string &main_name,
                    launcher_target target, std::vector<app_file> &files, std::string &error) {
    // The inside checks compare resolved paths, so links or ".." within app_dir cannot get past
    // them.
    std::string real_root = real_path(app_dir);
    if (real_root.empty() || inspect_path(real_root, true).kind != path_kind::directory) {
        error = app_dir + ": not a readable directory";
        return false;
    }
    std::string main = main_name;
    // Leading "./" prefixes are dropped, so "./lib/a.so" matches the walked name "lib/a.so" when
    // it is removed below.
    while (main.compare(0, 2, "./") == 0) {
        main.erase(0, 2);
    }
    std::replace(main.begin(), main.end(), '\\', '/');
    // Rejects an empty name, an absolute one, any ".." component, and a drive form such as "C:x",
    // whose second character is ':'.
    bool escapes = main.empty() || main[0] == '/' || main == ".." ||
                   main.compare(0, 3, "../") == 0 || main.find("/../") != std::string::npos ||
                   (main.size() >= 3 && main.compare(main.size() - 3, 3, "/..") == 0) ||
                   (main.size() >= 2 && main[1] == ':');
    if (escapes) {
        error = main_name + ": the main library must be a path inside " + app_dir;
        return false;
    }
    std::string main_path = app_dir + "/" + main;
    std::string real_main = real_path(main_path);
    // main_path is checked through links to be a regular file, and its real path must also lie
    // below the real root.
    if (real_main.empty() || inspect_path(main_path, true).kind != path_kind::file) {
        error = main_path + ": main library not found";
        return false;
    }
    if (!inside(real_root, real_main)) {
        error = main_path + ": main library lies outside the application directory";
        return false;
    }
    std::vector<std::string> names;
    if (!walk(app_dir, real_root, "", names, error)) {
        return false;
    }
    // Sorting makes the order independent of the listing order. The main name is then removed and
    // inserted at the front, so it comes first and appears exactly once.
    std::sort(names.begin(), names.end());
    names.erase(std::remove(names.begin(), names.end(), main), names.end());
    names.insert(names.begin(), main);
    files.clear();
    for (const std::string &name : names) {
        app_file file;
        file.path = app_dir + "/" + name;
        if (!record_name(file.path, name, target, file.name, error)) {
            return false;
        }
        // Opening the file proves it can be read now. The size comes from the later inspect_path
        // call, not from the stream.
        FILE *handle = open_file(file.path, "rb");
        path_info info;
        if (handle == nullptr || (info = inspect_path(file.path, true)).kind != path_kind::file) {
            // errno belongs to the failed fopen when the handle is null; otherwise the error comes
            // from the inspection.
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
