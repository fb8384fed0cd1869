#include "packer/pack/application_check.h"

#include "packer/pack/library_headers.h"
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
    std::string wanted = std::string("; a ") + (windows ? "windows" : "native") +
                         " launcher needs " + format_name(target);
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

std::string folded(std::string text, bool fold_case) {
    if (fold_case) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(tolower(c)); });
    }
    return text;
}

// The directory part of a relative path with '/' separators ("" at the top).
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// directory joined with relative, "." and ".." resolved; false when it climbs
// above the application's top.
bool join_inside(const std::string &directory, const std::string &relative, std::string &out) {
    std::vector<std::string> parts;
    std::string whole = directory.empty() ? relative : directory + "/" + relative;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t slash = whole.find('/', start);
        std::string part = whole.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part == "..") {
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

// The directories of the application in which the native loader looks for what
// the library at path needs: the run path entries that start at $ORIGIN. Entries
// that lead elsewhere are warned about.
std::vector<std::string> native_search_directories(const std::string &path,
                                                   const library_headers &headers,
                                                   const std::string &shown,
                                                   std::vector<std::string> &warnings) {
    std::vector<std::string> directories;
    for (const std::string &entry : headers.run_paths) {
        std::string rest;
        for (const char *origin : {"$ORIGIN", "${ORIGIN}"}) {
            std::string token = origin;
            if (entry.compare(0, token.size(), token) == 0 &&
                (entry.size() == token.size() || entry[token.size()] == '/')) {
                rest = entry.substr(token.size()) + "/";
            }
        }
        std::string directory;
        if (rest.empty() || !join_inside(directory_of(path), rest, directory)) {
            warnings.push_back(shown + ": run path " + entry +
                               " leads outside the application; use $ORIGIN");
            continue;
        }
        directories.push_back(directory);
    }
    return directories;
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

std::vector<std::string> dependency_warnings(const std::vector<app_file> &files,
                                             launcher_target target) {
    bool windows = target == launcher_target::windows;
    std::set<std::string> present; // relative paths, folded on Windows
    std::vector<std::string> relative;
    for (const app_file &file : files) {
        std::string path = utf16_to_utf8(file.name);
        std::replace(path.begin(), path.end(), '\\', '/');
        relative.push_back(path);
        present.insert(folded(path, windows));
    }
    std::vector<std::string> warnings;
    for (size_t i = 0; i < files.size(); ++i) {
        library_headers headers;
        std::string error;
        if (!read_library_headers(files[i].path, headers, error) ||
            headers.format != (windows ? library_format::pe : library_format::elf)) {
            continue;
        }
        const std::string &shown = files[i].path;
        std::vector<std::string> directories;
        if (windows) {
            // The loader looks beside the library itself, beside the main library
            // and in the target directory.
            directories = {directory_of(relative[i]), directory_of(relative[0]), ""};
        } else {
            directories = native_search_directories(relative[i], headers, shown, warnings);
        }
        for (const std::string &needed : headers.needed) {
            if (is_system_library(target, needed)) {
                continue;
            }
            bool found = std::any_of(directories.begin(), directories.end(), [&](auto &dir) {
                return present.count(folded(dir.empty() ? needed : dir + "/" + needed, windows));
            });
            if (found) {
                continue;
            }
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
                                (windows ? "Windows" : "base Linux") + " system";
            warnings.push_back(shown + ": needs " + needed + ", which " + where);
        }
    }
    return warnings;
}
