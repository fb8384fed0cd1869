/*
 * Reads and writes whole files, writes outputs through a temporary file that is renamed into
 * place, and offers small path helpers. An atomic_file is opened on the path plus ".partial" and
 * written through write_atomic_file, which keeps the first error and skips all later writes. It is
 * then either finished, which closes it and renames it onto the target, or abandoned, which closes
 * it and deletes the partial file. Both finish and abandon close the stream.
 */
#include "packer/files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool read_file(const std::string &path, std::string &bytes, std::string &error) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": cannot read: " + strerror(errno);
        return false;
    }
    bytes.clear();
    // One allocation of the file's size: an application holds files of hundreds of
    // MiB, and growing by appends would copy each several times over.
    struct stat info;
    // Reserves only for regular files. A pipe or device gives no usable size, and the loop below
    // still reads to the end either way.
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<size_t>(info.st_size));
    }
    char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    bool failed = ferror(file) != 0;
    // errno is saved before fclose, which may change it.
    int saved = errno;
    fclose(file);
    if (failed) {
        error = path + ": cannot read: " + strerror(saved);
        return false;
    }
    return true;
}

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a short fwrite, and its failure counts, since buffered data is
    // flushed there.
    return fclose(file) == 0 && ok;
}

bool open_atomic_file(atomic_file &out, const std::string &path, std::string &error,
                      bool executable) {
    out.path = path;
    out.saved_errno = 0;
    out.file = fopen((path + ".partial").c_str(), "wb");
    // 0755 makes the output runnable. On any failure, abandon closes whatever was opened and
    // removes the partial file.
    if (out.file == nullptr || (executable && fchmod(fileno(out.file), 0755) != 0)) {
        error = path + ": cannot write: " + strerror(errno);
        abandon_atomic_file(out);
        return false;
    }
    return true;
}

bool write_atomic_file(atomic_file &out, const void *data, size_t size) {
    if (out.saved_errno == 0 && fwrite(data, 1, size, out.file) != size) {
        // A short write with errno unset still records EIO, so saved_errno becomes nonzero. Once
        // it is set, later writes are skipped.
        out.saved_errno = errno != 0 ? errno : EIO;
    }
    return out.saved_errno == 0;
}

bool finish_atomic_file(atomic_file &out, std::string &error) {
    std::string temporary = out.path + ".partial";
    if (fclose(out.file) != 0 && out.saved_errno == 0) {
        out.saved_errno = errno;
    }
    out.file = nullptr;
    // The rename happens only if every write and the close succeeded, so the target is never
    // replaced by a partial file.
    if (out.saved_errno == 0 && rename(temporary.c_str(), out.path.c_str()) != 0) {
        out.saved_errno = errno;
    }
    if (out.saved_errno != 0) {
        error = out.path + ": cannot write: " + strerror(out.saved_errno);
        // On failure the partial file is removed, and any existing target stays as it was.
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void abandon_atomic_file(atomic_file &out) {
    if (out.file != nullptr) {
        fclose(out.file);
        out.file = nullptr;
    }
    unlink((out.path + ".partial").c_str());
}

bool write_file_atomically(const std::string &path, const std::string &bytes, std::string &error) {
    atomic_file out;
    if (!open_atomic_file(out, path, error)) {
        return false;
    }
    // The result is not checked here, because finish_atomic_file reports the saved error.
    write_atomic_file(out, bytes.data(), bytes.size());
    return finish_atomic_file(out, error);
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/", and "x/y/z" gives "x/y".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the containing directory from directory_of is checked, so a bare file name checks ".".
bool check_output_directory(const std::string &path, std::string &error) {
    std::string dir = directory_of(path);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = path + ": the output directory " + dir + " does not exist";
        return false;
    }
    return true;
}
