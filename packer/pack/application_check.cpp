/*
 * Checks an application's files before packing: whether the main library suits the target, whether
 * ELF libraries name needed libraries by path, which system libraries are left out, and which
 * needed libraries the loader would not find among the packed files. Every check reads headers
 * through read_library_headers and combines them with the system-library lists or loader_folders.
 * The first two give an error, the others sorted lines or warnings.
 */
#include "packer/pack/application_check.h"

#include "packer/pack/library_headers.h"
#include "packer/pack/loader_search.h"
#include "packer/pack/system_libraries.h"
#include "packer/utf16_text.h"

#include <algorithm>
#include <ctype.h>
#include <set>

namespace {

const char *format_name(launcher_target target) {
    return target == launcher_target::windows ? "a 64-bit Windows DLL"
                                              : "an ELF shared library for x86-64";
}

// What is wrong with headers for a main library of target; empty when nothing is.
std::string main_library_problem(const app_file &main, const library_headers &headers,
                                 launcher_target target) {
    bool windows = target == launcher_target::windows;
    // Appended to most messages, e.g. "is not a library; a native launcher needs an ELF shared
    // library for x86-64".
    std::string wanted = std::string("; a ") + (windows ? "windows" : "native") +
                         " launcher needs " + format_name(target);
    // Problems are tested in a fixed order (format, damage, machine, kind, export), so the message
    // names the first one found.
    switch (headers.format) {
    case library_format::none:
        return (main.size == 0 ? "is empty, not a library" : "is not a library") + wanted;
    case library_format::pe:
        if (!windows) {
            return "is a Windows DLL" + wanted + " (or give --target windows)";
        }
        break;
    case library_format::elf:
        if (windows) {
            return "is an ELF (Linux) library" + wanted;
        }
        break;
    }
    if (!headers.damage.empty()) {
        return "is damaged: " + headers.damage;
    }
    if (!headers.x86_64) {
        return "is built for " + headers.machine + wanted;
    }
    if (!headers.shared_library) {
        return std::string(windows ? "is a Windows program, not a DLL"
                                   : "is an executable, not "
                                     "a shared library") +
               wanted;
    }
    if (!headers.exports_run_code) {
        return "exports no run_code" +
               (headers.run_code_hint.empty()
                    ? std::string(": export extern \"C\" int run_code(int, wchar_t **, const "
                                  "wchar_t *)")
                    : ": " + headers.run_code_hint);
    }
    return "";
}

// Takes text by value and lowers each byte with tolower when fold_case, so Windows names compare
// without case.
std::string folded(std::string text, bool fold_case) {
    if (fold_case) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(tolower(c)); });
    }
    return text;
}

} // namespace

bool check_main_library(const app_file &main, launcher_target target, std::string &error) {
    library_headers headers;
    if (!read_library_headers(main.path, headers, error)) {
        return false;
    }
    std::string problem = main_library_problem(main, headers, target);
    if (!problem.empty()) {
        error = main.path + ": " + problem;
        return false;
    }
    return true;
}

bool check_needed_names(const std::vector<app_file> &files, launcher_target target,
                        std::string &error) {
    // Only native targets are checked, as a path in a needed entry concerns ELF libraries.
    if (target != launcher_target::native) {
        return true;
    }
    for (const app_file &file : files) {
        library_headers headers;
        if (!read_library_headers(file.path, headers, error)) {
            return false;
        }
        for (const std::string &needed : headers.needed) {
            // A needed name with a '/' is used as a path instead of being searched, so a relative
            // one depends on the current directory; the advice names the part after the last '/'.
            if (headers.format == library_format::elf && needed.find('/') != std::string::npos) {
                std::string name = needed.substr(needed.rfind('/') + 1);
                error = file.path + ": needs " + needed +
                        " by a path, which each run would look up from its current directory; "
                        "give " +
                        name + " a soname (link it with -Wl,-soname," + name +
                        ") and link this library against it again";
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> system_library_lines(const std::vector<app_file> &files,
                                              launcher_target target) {
    // seen keeps one line per needed name, from the first file in order that imports it; the set
    // sorts the lines.
    std::set<std::string> lines, seen;
    for (const app_file &file : files) {
        library_headers headers;
        std::string ignored;
        // Files with no path or unreadable headers are passed over and their error dropped.
        if (file.path.empty() || !read_library_headers(file.path, headers, ignored)) {
            continue;
        }
        std::string importer = utf16_to_utf8(file.name);
        // Backslashes become '/' so names read alike for both targets.
        std::replace(importer.begin(), importer.end(), '\\', '/');
        for (const std::string &needed : headers.needed) {
            const char *reason = system_library_reason(target, needed);
            if (reason != nullptr && seen.insert(needed).second) {
                lines.insert("left out " + needed + " (needed by " + importer + "): " + reason);
            }
        }
    }
    return std::vector<std::string>(lines.begin(), lines.end());
}

std::vector<std::string> dependency_warnings(const std::vector<app_file> &files,
                                             launcher_target target,
                                             const std::vector<std::string> &preloaded) {
    bool windows = target == launcher_target::windows;
    std::set<std::string> present; // relative paths, folded on Windows
    std::vector<std::string> relative;
    std::vector<library_headers> headers(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string path = utf16_to_utf8(files[i].name);
        std::replace(path.begin(), path.end(), '\\', '/');
        relative.push_back(path);
        present.insert(folded(path, windows));
        std::string ignored;
        // An unreadable file gets default headers instead.
        if (!read_library_headers(files[i].path, headers[i], ignored)) {
            headers[i] = library_headers();
        }
    }
    std::vector<std::string> warnings;
    // files[0] is the main library, so files must not be empty.
    app_library main = {relative[0], headers[0]};
    for (size_t i = 0; i < files.size(); ++i) {
        // Only files in the target's format are checked.
        if (headers[i].format != (windows ? library_format::pe : library_format::elf)) {
            continue;
        }
        const std::string &shown = files[i].path;
        std::vector<std::string> outside;
        // A program is a process of its own: its loader searches neither the
        // main library's run path nor its folder, nor what the launcher loaded.
        app_library library = {relative[i], headers[i]};
        bool program = headers[i].program;
        std::vector<std::string> directories =
            loader_folders(target, library, program ? library : main, outside);
        if (program && windows) {
            // On Windows a program's own folder is the only one searched.
            directories = {folder_of(relative[i])};
        }
        for (const std::string &entry : outside) {
            warnings.push_back(shown + ": run path " + entry +
                               " leads outside the application; use $ORIGIN");
        }
        for (const std::string &needed : headers[i].needed) {
            if (is_system_library(target, needed)) {
                continue;
            }
            bool found = std::any_of(directories.begin(), directories.end(), [&](auto &dir) {
                // An empty folder means the top level, so the name alone is looked up; with folder
                // "lib", "b.so" is looked up as "lib/b.so".
                return present.count(folded(dir.empty() ? needed : dir + "/" + needed, windows));
            });
            // A library the launcher loads first is found by name by every library
            // of its process; a program is a process of its own.
            found = found ||
                    (!program && std::any_of(preloaded.begin(), preloaded.end(), [&](auto &path) {
                        // Compared by the part after the last '/'; with no '/', rfind gives npos
                        // and npos + 1 is 0, so the whole path is compared.
                        return folded(path.substr(path.rfind('/') + 1), windows) ==
                               folded(needed, windows);
                    }));
            if (found) {
                continue;
            }
            // Only chooses the wording: the name lies in some other folder of the application, or
            // nowhere in it.
            bool elsewhere = std::any_of(relative.begin(), relative.end(), [&](auto &path) {
                size_t slash = path.rfind('/');
                return folded(slash == std::string::npos ? path : path.substr(slash + 1),
                              windows) == folded(needed, windows);
            });
            std::string where =
                elsewhere ? std::string("lies in the application but not where the loader looks "
                                        "for it") +
                                (windows ? "" : " (its run path)")
                          : std::string("is neither in the application nor part of a ") +
                                (windows ? "Windows" : "base Linux") +
                                " system; give its folder with --library-path DIR "
                                "(add_onefile_launcher: LIBRARY_PATH dir)";
            warnings.push_back(shown + ": needs " + needed + ", which " + where);
        }
    }
    return warnings;
}
