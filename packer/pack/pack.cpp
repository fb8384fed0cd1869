// Packing: an application directory listed, checked and compressed into a
// payload, then written as a launcher (or as the payload alone); and a launcher
// written around a payload that is given.
#include "packer/pack/pack.h"

#include "packer/host.h"
#include "packer/image/launcher_image.h"
#include "packer/image/windows_resources.h"
#include "packer/image/launcher_reading.h"
#include "packer/pack/application_check.h"
#include "packer/pack/application_listing.h"
#include "packer/pack/debug_sections.h"
#include "packer/pack/dependency_collection.h"
#include "packer/pack/folder_texts.h"
#include "packer/pack/frame_choice.h"
#include "packer/pack/glibc_needs.h"
#include "packer/pack/payload_writer.h"
#include "packer/pack/progress.h"
#include "packer/pack/record_stream.h"
#include "packer/record_listing.h"
#include "packer/utf16_text.h"
#include "packer/whole_files.h"
#include "pathspec/spec_grammar.h"

#include <algorithm>
#include <inttypes.h>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <string>

namespace {

int fail(const std::string &message) {
    fprintf(stderr, "onefile-pack: %s\n", message.c_str());
    return 1;
}

// A target directory spec that no run could expand is refused before anything is
// packed: the launcher would only find out at every start.
bool check_target_spec(const packer_options &options, std::string &error) {
    const char *spec = options.settings.target_spec.c_str();
    bool windows = options.settings.target == launcher_target::windows;
    std::string fault = !options.target_spec_given ? ""
                        : options.settings.cache   ? cache_folder_spec_fault(spec, windows)
                                                   : path_spec_fault(spec, windows);
    if (!fault.empty()) {
        error = "--target-dir '" + options.settings.target_spec + "': " + fault;
        return false;
    }
    return check_folder_texts(options.settings, options.target_spec_given, error);
}

// What the output's name and the version texts promise must hold for the target:
// a native launcher named .exe would be taken for a Windows program, and a
// windows launcher writes its versions as four numbers.
bool check_build_texts(const build_settings &settings, std::string &error) {
    const std::string &output = settings.output;
    if (settings.target == launcher_target::native && output.size() >= 4 &&
        strcasecmp(output.c_str() + output.size() - 4, ".exe") == 0) {
        error = output + ": a native launcher would not run on Windows; give --target windows";
        return false;
    }
    uint16_t numbers[4];
    for (const auto &version : {std::make_pair("--file-version ", &settings.file_version),
                                std::make_pair("--product-version ", &settings.product_version)}) {
        if (settings.target == launcher_target::windows &&
            !version_numbers(*version.second, numbers)) {
            error = version.first + *version.second +
                    ": a windows launcher's version is one to four whole numbers from 0 to "
                    "65535, separated by dots (1.2.0.0)";
            return false;
        }
    }
    return true;
}

// An output inside the application directory may be a launcher packed there
// before, which the listing leaves out; any other file there is the
// application's own, which the launcher would overwrite and so never carry.
bool check_output_is_no_app_file(const packer_options &options, std::string &error) {
    const std::string &output = options.settings.output;
    std::string real_output = output.empty() ? "" : real_path(output);
    std::string real_app = real_path(options.app_dir);
    if (real_output.empty() || real_app.empty() || real_output.size() <= real_app.size() ||
        real_output.compare(0, real_app.size(), real_app) != 0 ||
        strchr(host_path_separators, real_output[real_app.size()]) == nullptr) {
        return true;
    }
    std::string bytes, ignored;
    launcher_contents contents;
    if (read_file(output, bytes, ignored) && read_launcher_contents(bytes, contents, ignored)) {
        return true;
    }
    error = output + ": is a file of the application in " + options.app_dir +
            ", which -o would overwrite; write the launcher elsewhere";
    return false;
}

// A launcher that keeps its files writes its completion marker at the top of their
// directory, where a file of the application would be overwritten by it.
bool check_cache_marker_name(const packer_options &options, const std::vector<app_file> &app_files,
                             std::string &error) {
    if (!options.settings.cache) {
        return true;
    }
    for (const app_file &file : app_files) {
        std::u16string name = file.name;
        for (char16_t &unit : name) {
            unit = unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit;
        }
        if (name == u".onefile-cache") {
            error = options.app_dir + ": --cache keeps its marker in .onefile-cache, which the "
                                      "application has a file of its own named";
            return false;
        }
    }
    return true;
}

// Compresses the listed files (with a bar on a terminal) into a payload whose
// bytes go to sink as they come: the files, the stream and the frame are never
// held whole. payload_size tells how many bytes went.
bool make_payload(const packer_options &options, const std::vector<app_file> &app_files,
                  const byte_sink &sink, uint64_t &payload_size, std::string &error) {
    uint64_t stream_size = file_stream_size(app_files);
    bool unreadable = false;
    auto make_source = [&]() -> stream_source {
        return [&unreadable, read_files = file_stream_source(app_files)](
                   std::string_view &piece, std::string &reason) mutable {
            source_step step = read_files(piece, reason);
            unreadable = step == source_step::failed;
            return step;
        };
    };
    compression_settings compression = options.compression;
    if (!options.frame_size_given &&
        !choose_frame_size(make_source, stream_size, compression, compression.frame_size, error)) {
        if (!unreadable) {
            error = options.app_dir + ": compression failed: " + error;
        }
        return false;
    }
    progress_bar bar("compressing", stream_size, !options.quiet && stderr_is_terminal());
    stream_source source = make_source();
    uint64_t frame_size = 0;
    byte_sink frame_sink = [&](const char *data, size_t size) {
        frame_size += size;
        return sink(data, size);
    };
    bool ok = sink(payload_magic, payload_magic_size) &&
              write_frame(source, compression, frame_sink, error,
                          [&bar](uint64_t done) { bar.update(done); });
    bar.finish();
    if (!ok) {
        if (!unreadable) {
            error = options.app_dir + ": compression failed: " + error;
        }
        return false;
    }
    std::string trailer = payload_trailer(frame_size);
    payload_size = payload_magic_size + frame_size + trailer.size();
    return sink(trailer.data(), trailer.size());
}

// The main library must suit the target; what the application needs and does
// not carry, and what the packer leaves out, is told as warnings, which --strict
// makes errors.
bool check_application(const packer_options &options, const std::vector<app_file> &app_files,
                       const std::vector<std::string> &preloaded, std::vector<std::string> warnings,
                       std::string &error) {
    launcher_target target = options.settings.target;
    if (!check_main_library(app_files[0], target, error)) {
        return false;
    }
    if (target == launcher_target::native && !options.settings.icon.empty()) {
        warnings.push_back("--icon " + options.settings.icon +
                           ": a native launcher has no icon, so it is left out");
    }
    if (target == launcher_target::native && options.settings.console) {
        warnings.push_back("--console: a native launcher has no subsystem to choose");
    }
    std::vector<std::string> needed = dependency_warnings(app_files, target, preloaded);
    warnings.insert(warnings.end(), needed.begin(), needed.end());
    for (const std::string &warning : warnings) {
        fprintf(stderr, "onefile-pack: %s%s\n", options.strict ? "" : "warning: ", warning.c_str());
    }
    if (options.strict && !warnings.empty()) {
        error = "--strict: " + std::to_string(warnings.size()) + " of the above, nothing written";
        return false;
    }
    return true;
}

// The libraries the application imports and lacks, fetched from this machine
// (each told, unless quiet) and sorted in among its files, the main library
// first, with the list of them that the launcher loads first (preload).
bool add_dependencies(const packer_options &options, std::vector<app_file> &app_files,
                      std::vector<std::string> &preload, std::string &error) {
    for (const app_file &file : app_files) {
        if (utf16_to_utf8(file.name) == preload_list_name) {
            error = file.path + ": the launcher reads its list of the libraries to load first "
                                "from a file of this name; rename the application's";
            return false;
        }
    }
    if (!options.collect) {
        return true;
    }
    collection_rules rules;
    rules.target = options.settings.target;
    rules.folders = options.library_folders;
    std::vector<std::string> added;
    size_t first_added = app_files.size();
    collect_dependencies(app_files, rules, added, preload);
    for (size_t i = first_added; i < app_files.size() && !options.keep_debug; ++i) {
        std::string bytes, stripped;
        if (!read_file(app_files[i].path, bytes, error)) {
            return false;
        }
        if (drop_debug_sections(bytes, stripped)) {
            added.push_back("left out the debug sections of " + utf16_to_utf8(app_files[i].name) +
                            ": " + std::to_string(bytes.size()) + " bytes packed as " +
                            std::to_string(stripped.size()) + " (--keep-debug keeps them)");
            app_files[i].size = stripped.size();
            app_files[i].contents = std::make_shared<const std::string>(std::move(stripped));
        }
    }
    if (!preload.empty()) {
        app_files.push_back(preload_list_file(preload, rules.target));
    }
    for (const std::string &line : added) {
        if (!options.quiet) {
            fprintf(stderr, "onefile-pack: %s\n", line.c_str());
        }
    }
    auto key = [](const app_file &file) {
        std::string name = utf16_to_utf8(file.name);
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    };
    std::sort(app_files.begin() + 1, app_files.end(),
              [&](const app_file &a, const app_file &b) { return key(a) < key(b); });
    return true;
}

// The newest glibc that --max-glibc allows, {0, 0} without it.
bool read_max_glibc(const packer_options &options, glibc_version &highest, std::string &error) {
    if (options.max_glibc.empty()) {
        return true;
    }
    if (!parse_glibc_version(options.max_glibc, highest)) {
        error = "--max-glibc takes a glibc release such as 2.31, not " + options.max_glibc;
        return false;
    }
    if (options.settings.target != launcher_target::native) {
        error = "--max-glibc is for a native launcher; a windows one needs no glibc";
        return false;
    }
    return true;
}

// The glibc a native launcher needs, held against --max-glibc, and the line
// that tells it (empty when there is none to tell).
bool check_glibc_floor(const packer_options &options, const std::vector<app_file> &app_files,
                       std::string &floor_line, std::string &error) {
    glibc_version highest;
    if (options.settings.target != launcher_target::native) {
        return true;
    }
    read_max_glibc(options, highest, error); // checked when the listing began
    glibc_floor floor = read_glibc_floor(prebuilt_launcher_path(options.settings), app_files);
    std::string above = highest.major == 0 ? "" : glibc_needs_above(floor, highest);
    if (!above.empty()) {
        error = "--max-glibc " + options.max_glibc + ": " + above +
                "; take such libraries from a system of that glibc (--library-path), or build "
                "them there";
        return false;
    }
    if (floor.version.major != 0) {
        floor_line = "runs on " + glibc_floor_text(floor);
    }
    return true;
}

// Checks what can be checked in a moment, before the long compression, and
// lists the application's files, the main library first, with the libraries
// collected for it.
bool list_application(const packer_options &options, const std::string &output,
                      std::vector<app_file> &app_files, std::string &floor_line,
                      std::string &error) {
    bool payload_only = options.mode == packer_mode::write_payload;
    std::string icon;
    bool icon_used = !payload_only && options.settings.target == launcher_target::windows &&
                     !options.settings.icon.empty();
    std::vector<std::string> left_out;
    listing_rules rules;
    rules.target = options.settings.target;
    rules.excludes = options.excludes;
    if (!output.empty()) {
        rules.outputs.push_back(output);
    }
    glibc_version highest;
    if (!check_target_spec(options, error) || !read_max_glibc(options, highest, error) ||
        (!payload_only && !check_build_texts(options.settings, error)) ||
        (!payload_only && !check_output_is_no_app_file(options, error)) ||
        (!options.dry_run && !check_output_directory(output, error)) ||
        (icon_used && !make_icon_file(options.settings.icon, icon, error)) ||
        !list_app_files(options.app_dir, options.main_name, rules, app_files, left_out, error) ||
        !check_needed_names(app_files, options.settings.target, error)) {
        return false;
    }
    std::vector<std::string> preload;
    if (!add_dependencies(options, app_files, preload, error)) {
        return false;
    }
    if (options.dry_run && !options.quiet) {
        for (const std::string &line : system_library_lines(app_files, options.settings.target)) {
            fprintf(stderr, "onefile-pack: %s\n", line.c_str());
        }
    }
    return check_cache_marker_name(options, app_files, error) &&
           (payload_only || check_application(options, app_files, preload, left_out, error)) &&
           (payload_only || check_glibc_floor(options, app_files, floor_line, error));
}

// The payload alone, written as it is compressed, as the zstd tool writes its output.
bool write_payload_file(const packer_options &options, const std::vector<app_file> &app_files,
                        uint64_t &payload_size, std::string &error) {
    const std::string &output = options.payload_file;
    atomic_file out;
    if (!open_atomic_file(out, output, error)) {
        return false;
    }
    byte_sink to_file = [&out](const char *data, size_t size) {
        return write_atomic_file(out, data, size);
    };
    if (!make_payload(options, app_files, to_file, payload_size, error)) {
        if (out.saved_errno != 0) {
            error = output + ": cannot write: " + strerror(out.saved_errno);
        }
        abandon_atomic_file(out);
        return false;
    }
    return finish_atomic_file(out, error);
}

// The launcher, its payload going into its file as it is compressed, as above.
bool write_packed_launcher(const packer_options &options, const std::vector<app_file> &app_files,
                           uint64_t &payload_size, std::string &error) {
    launcher_writer writer;
    build_settings settings = options.settings;
    settings.made_by =
        "onefile-pack " ONEFILE_VERSION ", level " + std::to_string(options.compression.level);
    if (!begin_launcher(writer, settings, error)) {
        abandon_launcher(writer);
        return false;
    }
    byte_sink to_launcher = [&writer](const char *data, size_t size) {
        return add_launcher_payload(writer, data, size);
    };
    if (!make_payload(options, app_files, to_launcher, payload_size, error)) {
        if (writer.file.saved_errno != 0) {
            error =
                options.settings.output + ": cannot write: " + strerror(writer.file.saved_errno);
        }
        abandon_launcher(writer);
        return false;
    }
    return finish_launcher(writer, error);
}

} // namespace

int pack_application(const packer_options &options) {
    bool payload_only = options.mode == packer_mode::write_payload;
    const std::string &output = payload_only ? options.payload_file : options.settings.output;
    std::string error;
    std::vector<app_file> app_files;
    std::string floor_line; // told once the launcher is written, or with --dry-run
    if (!list_application(options, output, app_files, floor_line, error)) {
        return fail(error);
    }
    auto tell_floor = [&]() {
        if (!options.quiet && !floor_line.empty()) {
            fprintf(stderr, "onefile-pack: %s\n", floor_line.c_str());
        }
    };
    uint64_t bytes = 0;
    for (const app_file &file : app_files) {
        bytes += file.size;
    }
    if (options.dry_run) {
        for (const app_file &file : app_files) {
            print_record_line(stdout, file.size, file.name, options.settings.target);
        }
        print_record_total(stdout, app_files.size(), bytes);
        tell_floor();
        return 0;
    }
    uint64_t payload_size = 0;
    if (payload_only ? !write_payload_file(options, app_files, payload_size, error)
                     : !write_packed_launcher(options, app_files, payload_size, error)) {
        return fail(error);
    }
    tell_floor();
    if (!options.quiet) {
        fprintf(stderr, "%s: packed %zu %s, %" PRIu64 " bytes into %" PRIu64 " bytes\n",
                output.c_str(), app_files.size(), app_files.size() == 1 ? "file" : "files", bytes,
                payload_size);
    }
    return 0;
}

int write_given_payload(const packer_options &options) {
    std::string error, payload;
    // The bytes go in unchecked: this is how a malformed payload reaches a launcher.
    if (!check_target_spec(options, error) || !check_build_texts(options.settings, error) ||
        !check_output_directory(options.settings.output, error) ||
        !read_file(options.payload_file, payload, error)) {
        return fail(error);
    }
    size_t size = payload.size();
    build_settings settings = options.settings;
    settings.made_by = "onefile-pack " ONEFILE_VERSION ", a payload given as it was";
    if (!write_launcher(payload, settings, error)) {
        return fail(error);
    }
    if (!options.quiet) {
        fprintf(stderr, "%s: written with the %zu bytes of %s as its payload\n",
                options.settings.output.c_str(), size, options.payload_file.c_str());
    }
    return 0;
}
