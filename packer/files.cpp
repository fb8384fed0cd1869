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
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<size_t>(info.st_size));
    }
    char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    bool failed = ferror(file) != 0;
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
    return fclose(file) == 0 && ok;
}

bool write_file_atomically(const std::string &path, const std::string &bytes, std::string &error) {
    std::string temporary = path + ".partial";
    FILE *file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": cannot write: " + strerror(errno);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int saved = errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        error = path + ": cannot write: " + strerror(saved);
        unlink(temporary.c_str());
    }
    return ok;
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool check_output_directory(const std::string &path, std::string &error) {
    std::string dir = directory_of(path);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = path + ": the output directory " + dir + " does not exist";
        return false;
    }
    return true;
}
