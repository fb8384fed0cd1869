/*
 * Reads a built launcher back: list_launcher prints its build-time texts and records, and
 * extract_launcher writes its records to a directory. Both open the file through open_launcher and
 * walk the payload with walk_records. walk_records drives a payload_decoder record by record and
 * hands each name and size to a visitor, which must consume that record's data. Extraction walks
 * twice: the first pass checks every name and plans the relative paths, and the second, with the
 * target folder held, decodes the same records in the same order and writes each one to its
 * planned path.
 */
#include "packer/inspect/inspection.h"

#include "packer/whole_files.h"
#include "packer/host.h"
#include "packer/image/launcher_reading.h"
#include "packer/inspect/payload_decoder.h"
#include "packer/record_listing.h"
#include "packer/inspect/record_path.h"
#include "packer/utf16_text.h"

#include <errno.h>
#include <functional>
#include <inttypes.h>
#include <map>
#include <string.h>
#include <vector>

namespace {

// A parse failure gets the launcher's path in front, while read_file's reason is passed through as
// it comes.
bool open_launcher(const std::string &launcher, launcher_contents &contents, std::string &error) {
    std::string file;
    if (!read_file(launcher, file, error)) {
        return false;
    }
    if (!read_launcher_contents(file, contents, error)) {
        error = launcher + ": " + error;
        return false;
    }
    return true;
}

// Hands each record of the payload in turn to visit, which must read the record's
// data through the decoder, up to the end marker. False with a reason: a fault of
// the payload's, which names the launcher, or visit's own, as visit wrote it.
typedef std::function<bool(const std::u16string &name, uint64_t size, payload_decoder &decoder,
                           std::string &error)>
    record_visitor;
bool walk_records(const std::string &launcher, const std::string &payload,
                  const record_visitor &visit, std::string &error) {
    payload_decoder decoder;
    bool payload_fault = false;
    // step records whether the decoder stopped on a fault or at the end marker, since both end the
    // loop alike.
    auto step = [&](std::u16string &name, uint64_t &size) {
        payload_decoder::step next = decoder.next(name, size, error);
        payload_fault = next == payload_decoder::failed;
        return next == payload_decoder::record;
    };
    if (decoder.open(payload, error)) {
        std::u16string name;
        uint64_t size = 0;
        while (step(name, size)) {
            // A visitor's failure is returned without the launcher's name because the visitor
            // wrote its own reason.
            if (!visit(name, size, decoder, error)) {
                return false;
            }
        }
        if (!payload_fault) {
            return true;
        }
    }
    // Reached when open fails or next reports a fault. Both reasons describe the payload, so the
    // launcher's path is prefixed.
    error = launcher + ": " + error;
    return false;
}

// Reads past a record's data.
bool skip_data(payload_decoder &decoder, uint64_t size, std::string &error) {
    return decoder.read_data(size, nullptr, nullptr, error);
}

// Every record's relative path ('/' separators), every name checked, before
// anything is written.
bool plan_extraction(const std::string &launcher, const std::string &dir,
                     const launcher_contents &contents, std::vector<std::string> &plan,
                     std::string &error) {
    return walk_records(
        launcher, contents.payload,
        [&](const std::u16string &name, uint64_t size, payload_decoder &decoder,
            std::string &reason) {
            std::string path;
            // The reason already names the launcher and the directory, so walk_records returns it
            // unchanged. One bad name stops the walk before any file exists.
            if (!record_relative_path(name, path, reason)) {
                reason = launcher + ": the record \"" + utf16_to_utf8(name) + "\" " + reason +
                         ", it would leave " + dir + "; nothing was unpacked";
                return false;
            }
            plan.push_back(path);
            // The data must be read past so that the decoder stands at the next record's name.
            return skip_data(decoder, size, reason);
        },
        error);
}

// Why a file or a folder on its way could not be had, after its path.
std::string refusal_text(int error) {
    // Maps the errno of a failed hold or create to the text shown after the path. Codes not listed
    // fall back to strerror's text.
    switch (error) {
    case ELOOP:
        return "is a symbolic link, which --extract never writes through";
    case EMLINK:
        return "is a hard link, a file with other names, which --extract never writes through";
    case ENOTDIR:
        return "is in the way (not a directory)";
    case EISDIR:
        return "is in the way (not a plain file)";
    default:
        return std::string("cannot write: ") + strerror(error);
    }
}

// The first component of a record's name, with the target's separator when it is
// a folder.
std::string top_folder(const std::u16string &name, launcher_target target) {
    // Either separator counts, whatever the target. "a/b.txt" gives "a/" for a native target and
    // "a\" for windows, and a name without a separator gives "", listed as "(top)".
    size_t separator = name.find_first_of(u"/\\");
    if (separator == std::u16string::npos) {
        return "";
    }
    return utf16_to_utf8(name.substr(0, separator)) +
           (target == launcher_target::windows ? "\\" : "/");
}

// Context for write_to. read_data sets no error when the sink fails, so the sink's own reason
// travels in error, and path names the file in it.
struct open_output {
    FILE *file;
    const std::string *path;
    std::string error;
};

bool write_to(void *context, const char *bytes, size_t count) {
    open_output *output = static_cast<open_output *>(context);
    if (fwrite(bytes, 1, count, output->file) != count) {
        output->error = *output->path + ": cannot write: " + strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool list_launcher(const std::string &launcher, bool summary, FILE *out, std::string &error) {
    launcher_contents contents;
    if (!open_launcher(launcher, contents, error)) {
        return false;
    }
    fprintf(out, "launcher: %s\n", launcher.c_str());
    fprintf(out, "target: %s (%s)\n",
            contents.target == launcher_target::windows ? "windows" : "native",
            contents.format.c_str());
    fprintf(out, "company: %s\n", contents.company.c_str());
    fprintf(out, "product: %s\n", contents.product.c_str());
    fprintf(out, "file version: %s\n", contents.file_version.c_str());
    fprintf(out, "product version: %s\n", contents.product_version.c_str());
    fprintf(out, "target directory: %s\n",
            contents.target_spec.empty() ? "(built-in)" : contents.target_spec.c_str());
    fprintf(out, "cache: %s\n", contents.cache_key.empty() ? "(none)" : contents.cache_key.c_str());
    fprintf(out, "progress: %s\n", contents.display == "no-progress" ? "hidden" : "shown");
    fprintf(out, "made by: %s\n",
            contents.made_by.empty() ? "(not recorded: an earlier packer)"
                                     : contents.made_by.c_str());
    fprintf(out, "payload: %zu bytes\n", contents.payload.size());
    payload_frames frames = count_payload_frames(contents.payload);
    // first_size is the first frame's stated content size, or 0 when the frame states none.
    if (frames.count <= 1) {
        fprintf(out, "frames: one\n");
    } else {
        fprintf(out, "frames: %zu of %" PRIu64 " stream bytes\n", frames.count, frames.first_size);
    }
    size_t files = 0;
    uint64_t bytes = 0;
    // The map keeps folders sorted by name, and "" sorts first, so the top-level line comes before
    // the folder lines.
    std::map<std::string, std::pair<size_t, uint64_t>> folders; // files, bytes
    auto list_record = [&](const std::u16string &name, uint64_t size, payload_decoder &decoder,
                           std::string &reason) {
        if (!skip_data(decoder, size, reason)) {
            return false;
        }
        if (summary) {
            auto &folder = folders[top_folder(name, contents.target)];
            ++folder.first;
            folder.second += size;
        } else {
            print_record_line(out, size, name, contents.target);
        }
        ++files;
        bytes += size;
        return true;
    };
    if (!walk_records(launcher, contents.payload, list_record, error)) {
        // Flushing makes what was printed before the fault reach out before the caller reports the
        // error.
        fflush(out);
        return false;
    }
    for (const auto &folder : folders) {
        fprintf(out, "%8zu files %12" PRIu64 " bytes  %s\n", folder.second.first,
                folder.second.second, folder.first.empty() ? "(top)" : folder.first.c_str());
    }
    print_record_total(out, files, bytes);
    return true;
}

bool extract_launcher(const std::string &launcher, const std::string &dir,
                      extraction_summary &summary, std::string &error) {
    launcher_contents contents;
    std::vector<std::string> plan;
    if (!open_launcher(launcher, contents, error) ||
        !plan_extraction(launcher, dir, contents, plan, error)) {
        return false;
    }
    // Held from here: no folder on the way can be swapped for a link meanwhile.
    held_folder *folder = hold_folder(dir);
    if (folder == nullptr) {
        // errno is saved at once, before building the message can change it.
        int saved = errno;
        error = dir + ": " +
                (saved == ELOOP ? refusal_text(saved)
                                : std::string("cannot create the directory: ") + strerror(saved));
        return false;
    }
    // The second pass decodes what the first one checked.
    size_t index = 0;
    auto write_record = [&](const std::u16string &, uint64_t size, payload_decoder &decoder,
                            std::string &reason) {
        // The second pass meets the records in the order the plan was built, so index pairs each
        // record with its checked path.
        const std::string &relative = plan[index++];
        std::string path = dir + "/" + relative, failed;
        open_output output = {create_file_below(folder, relative, failed), &path, ""};
        if (output.file == nullptr) {
            // failed names the component that could not be had, which may be a folder on the way
            // rather than the file itself.
            reason = dir + "/" + failed + ": " + refusal_text(errno);
            return false;
        }
        bool ok = decoder.read_data(size, write_to, &output, reason);
        // A close failure is reported only when the data itself was written, so an earlier failure
        // keeps its own reason.
        if (fclose(output.file) != 0 && ok) {
            output.error = path + ": cannot write: " + strerror(errno);
            ok = false;
        }
        // A non-empty output.error means write_to or fclose failed. Otherwise the decoder failed,
        // and since its reason is about the payload, the launcher is named.
        if (!ok && !output.error.empty()) {
            reason = output.error;
            return false;
        }
        if (!ok) {
            reason = launcher + ": " + reason;
            return false;
        }
        ++summary.files;
        summary.bytes += size;
        return true;
    };
    bool written = walk_records(launcher, contents.payload, write_record, error);
    // The folder is released whether or not the writing succeeded.
    release_folder(folder);
    return written;
}
