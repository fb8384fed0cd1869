/*
 * Reads whole files into memory and writes outputs through a sibling named path.partial. An
 * atomic_file is opened once and written any number of times. Its head may be rewritten, and then
 * it is either finished or abandoned. Each write records the first failure's errno in saved_errno
 * and becomes a no-op after it, so finish reports that first failure. Finish renames the partial
 * file over the path only when nothing failed, and removes it otherwise. The path helpers split at
 * the last host separator, and check_output_directory relies on directory_of.
 */
#include "packer/whole_files.h"

#include "packer/host.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>

bool read_file(const std::string &path, std::string &bytes, std::string &error) {
    FILE *file = open_file(path, "rb");
    if (file == nullptr) {
        error = path + ": cannot read: " + strerror(errno);
        return false;
    }
    bytes.clear();
    // One allocation of the file's size: an application holds files of hundreds of
    // MiB, and growing by appends would copy each several times over.
    path_info info = inspect_path(path, true);
    // A file larger than the machine's memory (a sparse one, say) is no launcher
    // to read whole; asking the allocator would end the packer instead.
    uint64_t memory = physical_memory_size();
    // A memory size of 0 skips the check, and only regular files are checked, since only their
    // size is trusted; others simply grow chunk by chunk.
    if (info.kind == path_kind::file && memory != 0 && info.size > memory) {
        fclose(file);
        error = path + ": cannot read: too large to hold in memory";
        return false;
    }
    // Both reserve and append may throw bad_alloc; it is caught so the packer reports an error
    // instead of ending, and shrink_to_fit gives the partial buffer back.
    try {
        if (info.kind == path_kind::file) {
            bytes.reserve(static_cast<size_t>(info.size));
        }
        char chunk[1 << 16];
        size_t got;
        // The loop stops at end of file and on a read error alike; ferror afterwards tells the two
        // apart.
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
            bytes.append(chunk, got);
        }
    } catch (const std::bad_alloc &) {
        fclose(file);
        bytes.clear();
        bytes.shrink_to_fit();
        error = path + ": cannot read: too large to hold in memory";
        return false;
    }
    bool failed = ferror(file) != 0;
    // Saved before fclose, which may change errno.
    int saved = errno;
    fclose(file);
    if (failed) {
        error = path + ": cannot read: " + strerror(saved);
        return false;
    }
    return true;
}

bool open_atomic_file(atomic_file &out, const std::string &path, std::string &error,
                      bool executable) {
    out.path = path;
    out.saved_errno = 0;
    out.file = open_file(path + ".partial", "wb");
    // strerror(errno) is taken before abandon_atomic_file, which removes any partial file already
    // created.
    if (out.file == nullptr || (executable && !mark_executable(out.file))) {
        error = path + ": cannot write: " + strerror(errno);
        abandon_atomic_file(out);
        return false;
    }
    return true;
}

bool write_atomic_file(atomic_file &out, const void *data, size_t size) {
    if (out.saved_errno == 0 && fwrite(data, 1, size, out.file) != size) {
        // EIO stands in when fwrite came up short without setting errno.
        out.saved_errno = errno != 0 ? errno : EIO;
    }
    return out.saved_errno == 0;
}

bool rewrite_atomic_file_start(atomic_file &out, const void *data, size_t size) {
    // The position is left just after the rewritten head, so a later write_atomic_file lands over
    // the bytes that follow it.
    if (out.saved_errno == 0 && fseek(out.file, 0, SEEK_SET) != 0) {
        out.saved_errno = errno != 0 ? errno : EIO;
    }
    return write_atomic_file(out, data, size);
}

bool finish_atomic_file(atomic_file &out, std::string &error) {
    std::string temporary = out.path + ".partial";
    // Closing flushes buffered data and may fail there; that failure is recorded only when no
    // earlier one was.
    if (fclose(out.file) != 0 && out.saved_errno == 0) {
        out.saved_errno = errno;
    }
    out.file = nullptr;
    if (out.saved_errno == 0 && !replace_file(temporary, out.path)) {
        out.saved_errno = errno;
    }
    if (out.saved_errno != 0) {
        error = out.path + ": cannot write: " + strerror(out.saved_errno);
        // Removed on any failure, so no .partial is left behind.
        remove_file(temporary);
        return false;
    }
    return true;
}

void abandon_atomic_file(atomic_file &out) {
    if (out.file != nullptr) {
        fclose(out.file);
        out.file = nullptr;
    }
    remove_file(out.path + ".partial");
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of(host_path_separators);
    // "out/app" gives "out", "app" gives ".", and "/app" gives "/".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string &path) {
    size_t slash = path.find_last_of(host_path_separators);
    // "out/app" gives "app"; a path ending in a separator gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool check_output_directory(const std::string &path, std::string &error) {
    std::string dir = directory_of(path);
    // A bare file name checks ".", the current directory.
    if (inspect_path(dir, true).kind != path_kind::directory) {
        error = path + ": the output directory " + dir + " does not exist";
        return false;
    }
    return true;
}
