#include "packer/pack/dependency_collection.h"

#include "packer/host.h"
#include "packer/pack/library_headers.h"
#include "packer/pack/loader_search.h"
#include "packer/pack/system_libraries.h"
#include "packer/utf16_text.h"
#include "packer/whole_files.h"

#include <algorithm>
#include <ctype.h>
#include <memory>
#include <set>

namespace {

std::string folded(std::string text, bool fold_case) {
    if (fold_case) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(tolower(c)); });
    }
    return text;
}

bool suits_target(const library_headers &headers, launcher_target target) {
    library_format format =
        target == launcher_target::windows ? library_format::pe : library_format::elf;
    return headers.format == format && headers.x86_64 && headers.shared_library &&
           headers.damage.empty();
}

// The folders of this machine where the loader would look for what the library
// at host_path imports: its run path, $ORIGIN taken where the file really lies.
std::vector<std::string> run_path_folders(const std::string &host_path,
                                          const library_headers &headers) {
    std::vector<std::string> folders;
    std::string origin = directory_of(real_path(host_path));
    for (const std::string &entry : headers.run_paths) {
        for (const char *token : {"$ORIGIN", "${ORIGIN}"}) {
            std::string name = token;
            if (entry.compare(0, name.size(), name) == 0 &&
                (entry.size() == name.size() || entry[name.size()] == '/')) {
                folders.push_back(origin + entry.substr(name.size()));
            }
        }
        if (!entry.empty() && entry[0] == '/') {
            folders.push_back(entry);
        }
    }
    return folders;
}

// The first file named name in folders that is a library of the target.
std::string find_library(const std::vector<std::string> &folders, const std::string &name,
                         launcher_target target) {
    for (const std::string &folder : folders) {
        std::string path = folder + "/" + name;
        library_headers headers;
        std::string ignored;
        if (inspect_path(path, true).kind == path_kind::file &&
            read_library_headers(path, headers, ignored) && suits_target(headers, target)) {
            return path;
        }
    }
    return "";
}

// Where a library's needs are looked for: the folders given, the library's own
// run path, on windows its own folder, then the host's library folders.
std::vector<std::string> search_folders(const collection_rules &rules, const std::string &path,
                                        const library_headers &headers,
                                        const std::vector<std::string> &host) {
    std::vector<std::string> search = rules.folders;
    std::vector<std::string> own = run_path_folders(path, headers);
    search.insert(search.end(), own.begin(), own.end());
    if (rules.target == launcher_target::windows) {
        search.push_back(directory_of(path));
    }
    search.insert(search.end(), host.begin(), host.end());
    return search;
}

// The libraries added (from first on in files) that the main library does not
// load by itself, through what it imports, each after the added ones it imports:
// the order in which the launcher loads them first.
std::vector<std::string> load_order(const std::vector<app_file> &files, size_t first,
                                    const std::vector<std::string> &relative, bool windows) {
    // What each file imports, as files of the application, by name.
    std::vector<std::vector<size_t>> imports(files.size());
    for (size_t index = 0; index < files.size(); ++index) {
        library_headers headers;
        std::string ignored;
        if (!read_library_headers(files[index].path, headers, ignored)) {
            continue;
        }
        for (const std::string &needed : headers.needed) {
            for (size_t other = 0; other < files.size(); ++other) {
                if (folded(base_name(relative[other]), windows) == folded(needed, windows)) {
                    imports[index].push_back(other);
                }
            }
        }
    }
    std::vector<bool> loaded(files.size(), false), entered(files.size(), false);
    auto load = [&](size_t index, auto &self) -> void {
        if (!loaded[index]) {
            loaded[index] = true;
            for (size_t other : imports[index]) {
                self(other, self);
            }
        }
    };
    load(0, load);
    std::vector<std::string> order;
    auto place = [&](size_t index, auto &self) -> void {
        if (entered[index]) {
            return; // placed already, or in a cycle, which no order resolves
        }
        entered[index] = true;
        for (size_t other : imports[index]) {
            if (other >= first) {
                self(other, self);
            }
        }
        order.push_back(relative[index]);
    };
    for (size_t index = first; index < files.size(); ++index) {
        if (!loaded[index]) {
            place(index, place);
        }
    }
    return order;
}

} // namespace

const char preload_list_name[] = ".onefile-preload";

app_file preload_list_file(const std::vector<std::string> &preload, launcher_target target) {
    auto contents = std::make_shared<std::string>();
    for (const std::string &name : preload) {
        std::u16string units;
        utf8_to_utf16(name, units);
        for (char16_t unit : units + u'\0') {
            if (target == launcher_target::windows && unit == u'/') {
                unit = u'\\';
            }
            contents->push_back(static_cast<char>(unit & 0xFF));
            contents->push_back(static_cast<char>(unit >> 8));
        }
    }
    app_file file;
    utf8_to_utf16(preload_list_name, file.name);
    file.size = contents->size();
    file.contents = contents;
    return file;
}

void collect_dependencies(std::vector<app_file> &files, const collection_rules &rules,
                          std::vector<std::string> &added, std::vector<std::string> &preload) {
    launcher_target target = rules.target;
    bool windows = target == launcher_target::windows;
    std::vector<std::string> host = host_library_folders(windows);
    // Base names present anywhere: a library that lies in the application, even
    // where the loader misses it, is the application's own; the check tells of it.
    std::set<std::string> present;
    std::vector<std::string> relative;
    for (const app_file &file : files) {
        std::string path = utf16_to_utf8(file.name);
        std::replace(path.begin(), path.end(), '\\', '/');
        relative.push_back(path);
        present.insert(folded(base_name(path), windows));
    }
    library_headers main_headers;
    std::string ignored;
    read_library_headers(files[0].path, main_headers, ignored);
    std::string main_path = relative[0];
    size_t first_added = files.size();
    app_library main = {main_path, main_headers};
    for (size_t i = 0; i < files.size(); ++i) {
        library_headers headers;
        if (!read_library_headers(files[i].path, headers, ignored) ||
            !suits_target(headers, target)) {
            continue;
        }
        std::vector<std::string> outside;
        std::vector<std::string> inside =
            loader_folders(target, {relative[i], headers}, main, outside);
        // Where the library goes: windows looks at the top for every DLL; a native
        // library goes to the importer's run path, or beside the main library,
        // whose own run path then may reach it.
        std::string destination = windows ? "" : !inside.empty() ? inside[0] : folder_of(main_path);
        std::vector<std::string> search = search_folders(rules, files[i].path, headers, host);
        for (const std::string &needed : headers.needed) {
            if (is_system_library(target, needed) || present.count(folded(needed, windows))) {
                continue;
            }
            std::string found = find_library(search, needed, target);
            if (found.empty()) {
                continue;
            }
            app_file file;
            std::string name = destination.empty() ? needed : destination + "/" + needed;
            file.path = found;
            file.size = inspect_path(found, true).size;
            utf8_to_utf16(name, file.name);
            std::replace(file.name.begin(), file.name.end(), u'/', u'\\');
            files.push_back(file);
            relative.push_back(name);
            present.insert(folded(needed, windows));
            added.push_back("added " + name + " from " + found);
        }
    }
    preload = load_order(files, first_added, relative, windows);
}
