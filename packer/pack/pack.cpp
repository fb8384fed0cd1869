// Packing: an application directory listed, checked and compressed into a
// payload, then written as a launcher (or as the payload alone); and a launcher
// written around a payload that is given.
#include "packer/pack/pack.h"

#include "packer/host.h"
#include "packer/image/launcher_image.h"
#include "packer/image/windows_resources.h"
#include "packer/pack/application_check.h"
#include "packer/pack/application_listing.h"
#include "packer/pack/folder_texts.h"
#include "packer/pack/payload_writer.h"
#include "packer/pack/progress.h"
#include "packer/pack/record_stream.h"
#include "packer/record_listing.h"
#include "packer/whole_files.h"
#include "pathspec/spec_grammar.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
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
    const char *fault = !options.target_spec_given ? nullptr
                        : options.settings.cache   ? cache_folder_spec_fault(spec)
                                                   : path_spec_fault(spec);
    if (fault != nullptr) {
        error = "--target-dir '" + options.settings.target_spec + "': " + fault;
        return false;
    }
    return check_folder_texts(options.settings, options.target_spec_given, error);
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
    progress_bar bar("compressing", stream_size, !options.quiet && stderr_is_terminal());
    stream_source read_files = file_stream_source(app_files);
    bool unreadable = false;
    stream_source source = [&](std::string_view &piece, std::string &reason) {
        source_step step = read_files(piece, reason);
        unreadable = step == source_step::failed;
        return step;
    };
    uint64_t frame_size = 0;
    byte_sink frame_sink = [&](const char *data, size_t size) {
        frame_size += size;
        return sink(data, size);
    };
    bool ok = sink(payload_magic, payload_magic_size) &&
              write_frame(source, options.compression, frame_sink, error,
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
                       std::vector<std::string> warnings, std::string &error) {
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
    std::vector<std::string> needed = dependency_warnings(app_files, target);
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

} // namespace

int pack_application(const packer_options &options) {
    bool payload_only = options.mode == packer_mode::write_payload;
    const std::string &output = payload_only ? options.payload_file : options.settings.output;
    std::string error;
    // What can be checked in a moment is, before the long compression.
    std::string icon;
    bool icon_used = !payload_only && options.settings.target == launcher_target::windows &&
                     !options.settings.icon.empty();
    std::vector<app_file> app_files;
    std::vector<std::string> left_out;
    listing_rules rules;
    rules.target = options.settings.target;
    rules.excludes = options.excludes;
    if (!output.empty()) {
        rules.outputs.push_back(output);
    }
    if (!check_target_spec(options, error) ||
        (!options.dry_run && !check_output_directory(output, error)) ||
        (icon_used && !make_icon_file(options.settings.icon, icon, error)) ||
        !list_app_files(options.app_dir, options.main_name, rules, app_files, left_out, error) ||
        !check_cache_marker_name(options, app_files, error) ||
        (!payload_only && !check_application(options, app_files, left_out, error))) {
        return fail(error);
    }
    uint64_t bytes = 0;
    for (const app_file &file : app_files) {
        bytes += file.size;
    }
    if (options.dry_run) {
        for (const app_file &file : app_files) {
            print_record_line(stdout, file.size, file.name);
        }
        print_record_total(stdout, app_files.size(), bytes);
        return 0;
    }
    uint64_t payload_size = 0;
    if (payload_only) {
        // Written as it is compressed, as the zstd tool writes its output.
        atomic_file out;
        if (!open_atomic_file(out, output, error)) {
            return fail(error);
        }
        byte_sink to_file = [&out](const char *data, size_t size) {
            return write_atomic_file(out, data, size);
        };
        if (!make_payload(options, app_files, to_file, payload_size, error)) {
            if (out.saved_errno != 0) {
                error = output + ": cannot write: " + strerror(out.saved_errno);
            }
            abandon_atomic_file(out);
            return fail(error);
        }
        if (!finish_atomic_file(out, error)) {
            return fail(error);
        }
    } else {
        std::string payload;
        // The bound is never reached, and pages never written are never taken either.
        payload.reserve(payload_size_bound(file_stream_size(app_files)));
        byte_sink append = [&payload](const char *data, size_t size) {
            payload.append(data, size);
            return true;
        };
        if (!make_payload(options, app_files, append, payload_size, error) ||
            !write_launcher(payload, options.settings, error)) {
            return fail(error);
        }
    }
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
    if (!check_target_spec(options, error) ||
        !check_output_directory(options.settings.output, error) ||
        !read_file(options.payload_file, payload, error)) {
        return fail(error);
    }
    size_t size = payload.size();
    if (!write_launcher(payload, options.settings, error)) {
        return fail(error);
    }
    if (!options.quiet) {
        fprintf(stderr, "%s: written with the %zu bytes of %s as its payload\n",
                options.settings.output.c_str(), size, options.payload_file.c_str());
    }
    return 0;
}
