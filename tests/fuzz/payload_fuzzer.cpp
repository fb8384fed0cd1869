// Fuzz target: a payload read and unpacked into a scratch directory, as a parent
// or a child instance does it. Findings: a crash or sanitizer report, a file or
// directory made outside the target directory, an end other than exit code 2, an
// abort (no capacity can overflow below this short target directory), and a hang.
//
// Input: byte 0 chooses; bit 0: the rest is the whole payload as the launcher would
// carry it (magic, frame, trailer), otherwise it is a record stream that is
// compressed into a well-formed payload first, so that mutations reach the record
// loop; bit 1: the child role.
#include "common/wide_text.h"
#include "launcher/fail_run.h"
#include "payload/extraction.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"
#include "platform/platform.h"
#include "tests/fuzz/intended_end.h"

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <wchar.h>
#include <zstd.h>

namespace {

std::string scratch; // holds nothing but the target directory of the current input
std::wstring target; // scratch, "/T" and the input's number
wchar_t target_directory[path_capacity];
wchar_t main_dll_path[path_capacity];
bool child_role;
platform_file open_file = platform_no_file;
uint64_t written;                       // bytes of the current input
const uint64_t written_limit = 4 << 20; // beyond it data is counted, not stored

std::wstring wide(const std::string &text) {
    return std::wstring(text.begin(), text.end());
}

std::string narrow(const wchar_t *text) {
    std::string bytes(wcslen(text) * 4 + 1, '\0');
    platform_narrow_text(text, &bytes[0], bytes.size());
    return bytes.c_str();
}

// True when path is the target directory or lies below it once "." and ".."
// components are taken as the system takes them.
bool inside_target(const wchar_t *path, bool target_itself_allowed) {
    size_t length = target.size();
    if (wcsncmp(path, target.c_str(), length) != 0) {
        return false;
    }
    if (path[length] == 0) {
        return target_itself_allowed;
    }
    if (path[length] != L'/') {
        return false;
    }
    long depth = 0;
    const wchar_t *component = path + length + 1;
    for (const wchar_t *p = component;; ++p) {
        if (*p != L'/' && *p != 0) {
            continue;
        }
        size_t size = static_cast<size_t>(p - component);
        if (size == 2 && component[0] == L'.' && component[1] == L'.') {
            if (--depth < 0) {
                return false;
            }
        } else if (!(size == 0 || (size == 1 && component[0] == L'.'))) {
            ++depth;
        }
        if (*p == 0) {
            return depth > 0 || target_itself_allowed;
        }
        component = p + 1;
    }
}

bool checked_create_directory(const wchar_t *path) {
    if (!inside_target(path, true)) {
        report_finding("a directory is made outside the target directory: %s",
                       narrow(path).c_str());
    }
    return platform_create_directory(path);
}

platform_file checked_create_file(const wchar_t *path) {
    if (!inside_target(path, false)) {
        report_finding("a file is made outside the target directory: %s", narrow(path).c_str());
    }
    platform_file file = platform_create_file(path);
    if (file != platform_no_file) {
        open_file = file;
    }
    return file;
}

bool limited_write_file(platform_file file, const void *data, size_t size) {
    written += size;
    if (written > written_limit) {
        return true; // keeps the disk use of one input small; the paths are what is checked
    }
    return platform_write_file(file, data, size);
}

void tracked_close_file(platform_file file) {
    platform_close_file(file);
    open_file = platform_no_file;
}

void little_endian(std::string &out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
}

// The payload the launcher would carry around a record stream: magic, one frame
// without content size or checksum, the zero byte and the length field.
std::string payload_around(const uint8_t *stream, size_t size) {
    static ZSTD_CCtx *compressor = ZSTD_createCCtx();
    ZSTD_CCtx_reset(compressor, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(size), '\0');
    ZSTD_inBuffer in = {stream, size, 0};
    ZSTD_outBuffer out = {&frame[0], frame.size(), 0};
    size_t left = ZSTD_compressStream2(compressor, &out, &in, ZSTD_e_end);
    if (ZSTD_isError(left) || left != 0) {
        report_finding("the harness could not compress %zu bytes", size);
    }
    frame.resize(out.pos);
    std::string payload = std::string(payload_magic, payload_magic_size) + frame;
    payload += '\0';
    little_endian(payload, payload.size());
    return payload;
}

struct payload_input {
    const unsigned char *bytes;
    size_t size;
};

void unpack(void *context) {
    const payload_input *input = static_cast<const payload_input *>(context);
    size_t start = 0;
    end_run_on_failure(check_payload_magic(input->bytes, input->size, &start));
    end_run_on_failure(open_payload_stream(input->bytes + start, input->size - start));
    end_run_on_failure(child_role ? read_main_library_name(target_directory, {}, main_dll_path)
                                  : unpack_payload(target_directory, {}, main_dll_path));
    if (!child_role) {
        close_payload_stream();
    }
}

// Everything in the scratch directory but the target directory was made outside it.
void check_scratch_holds_only_the_target(void) {
    std::string target_name = narrow(target.c_str());
    target_name = target_name.substr(target_name.rfind('/') + 1);
    DIR *dir = opendir(scratch.c_str());
    if (dir == nullptr) {
        report_finding("the scratch directory %s is gone", scratch.c_str());
    }
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
            target_name != entry->d_name) {
            report_finding("%s/%s was made outside the target directory", scratch.c_str(),
                           entry->d_name);
        }
    }
    closedir(dir);
}

void remove_scratch(void) {
    rmdir(scratch.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    keep_standard_error();
    platform_set_arguments(*argc, *argv);
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") +
                          "/onefile_payload_fuzz_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    scratch = pattern;
    atexit(remove_scratch);
    // The directory cache's climb stops at home: here, the scratch directory.
    setenv("HOME", scratch.c_str(), 1);
    platform_stand_in.create_directory = checked_create_directory;
    platform_stand_in.create_file = checked_create_file;
    platform_stand_in.write_file = limited_write_file;
    platform_stand_in.close_file = tracked_close_file;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static unsigned long number;
    target = wide(scratch) + L"/T" + std::to_wstring(++number);
    // A fresh target directory for each input: the directory cache remembers the
    // earlier ones, which are removed again.
    wmemcpy(target_directory, target.c_str(), target.size() + 1);
    main_dll_path[0] = 0;
    child_role = (data[0] & 2) != 0;
    std::string payload = (data[0] & 1) != 0
                              ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1)
                              : payload_around(data + 1, size - 1);
    payload_input input = {reinterpret_cast<const unsigned char *>(payload.data()), payload.size()};
    written = 0;
    core_end end = run_core(unpack, &input);
    if (end.kind == core_aborted) {
        report_finding("abort() while unpacking below %s", narrow(target.c_str()).c_str());
    }
    if (end.kind == core_exited && end.exit_code != 2) {
        report_finding("the unpacking ended with exit code %d", end.exit_code);
    }
    if (open_file != platform_no_file) {
        platform_system_only system;   // tracked_close_file is the stand-in itself
        tracked_close_file(open_file); // a failed write leaves its file open
    }
    if (end.kind != core_returned || child_role) {
        close_payload_stream();
    }
    check_scratch_holds_only_the_target();
    platform_remove_tree(target.c_str());
    return 0;
}
