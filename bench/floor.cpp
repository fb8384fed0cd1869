// The floor that the launcher is measured against: the least a program must do to
// unpack the same payload. It decodes the payload's frame with libzstd on one
// thread, through the same 131072-byte window, writes every file in 32768-byte
// chunks below a fresh directory, and deletes them again.
//   floor PAYLOAD_FILE PARENT_DIR [--start-child]
// With --start-child it also starts itself once as a child that loads the main
// library and calls run_code, as a small application's run must.
//   floor --child MAIN_LIBRARY   (the child's role)
#include <zstd.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <wchar.h>

extern char **environ;

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "floor: %s %s: %s\n", what, detail.c_str(), strerror(errno));
    exit(1);
}

ZSTD_DCtx *decoder;
ZSTD_inBuffer input;
unsigned char window_bytes[131072];
ZSTD_outBuffer window; // size = valid bytes, pos = bytes handed out
bool window_full;

void read_bytes(void *dst, uint64_t n) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    while (n > 0) {
        size_t available = window.size - window.pos;
        if (available > 0) {
            size_t k = n < available ? static_cast<size_t>(n) : available;
            memcpy(out, window_bytes + window.pos, k);
            window.pos += k;
            out += k;
            n -= k;
            continue;
        }
        if (input.pos >= input.size && !window_full) {
            errno = 0;
            fail("payload", "ends early");
        }
        window = {window_bytes, sizeof window_bytes, 0};
        size_t result = ZSTD_decompressStream(decoder, &window, &input);
        if (ZSTD_isError(result)) {
            errno = 0;
            fail("cannot decode:", ZSTD_getErrorName(result));
        }
        window_full = window.pos == sizeof window_bytes;
        window.size = window.pos;
        window.pos = 0;
    }
}

// A record name: UTF-16LE units to UTF-8, backslashes to slashes; empty at the end.
std::string read_name() {
    std::string name;
    for (;;) {
        unsigned char unit_bytes[2];
        read_bytes(unit_bytes, 2);
        uint32_t c = unit_bytes[0] | unit_bytes[1] << 8;
        if (c == 0) {
            return name;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            read_bytes(unit_bytes, 2);
            c = 0x10000 + ((c - 0xD800) << 10) + ((unit_bytes[0] | unit_bytes[1] << 8) - 0xDC00);
        }
        if (c == '\\') {
            c = '/';
        }
        if (c < 0x80) {
            name += static_cast<char>(c);
        } else if (c < 0x800) {
            name += static_cast<char>(0xC0 | (c >> 6));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            name += static_cast<char>(0xE0 | (c >> 12));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            name += static_cast<char>(0xF0 | (c >> 18));
            name += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::unordered_set<std::string> made_directories;

void make_parents(const std::string &path, size_t base_length) {
    for (size_t slash = path.find('/', base_length + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (made_directories.count(prefix) != 0) {
            continue;
        }
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("cannot create", prefix);
        }
        made_directories.insert(prefix);
    }
}

unsigned char chunk[32768];

// Returns the first record's path, the main library's.
std::string unpack(const std::string &target) {
    std::string main_path;
    for (;;) {
        std::string name = read_name();
        if (name.empty()) {
            return main_path;
        }
        uint64_t size;
        unsigned char size_bytes[8];
        read_bytes(size_bytes, 8);
        size = 0;
        for (int i = 7; i >= 0; --i) {
            size = size << 8 | size_bytes[i];
        }
        std::string path = target + "/" + name;
        make_parents(path, target.size());
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (file < 0) {
            fail("cannot open", path);
        }
        while (size > 0) {
            size_t n = size < sizeof chunk ? static_cast<size_t>(size) : sizeof chunk;
            read_bytes(chunk, n);
            for (size_t done = 0; done < n;) {
                ssize_t wrote = write(file, chunk + done, n - done);
                if (wrote < 0 && errno != EINTR) {
                    fail("cannot write", path);
                }
                done += wrote > 0 ? static_cast<size_t>(wrote) : 0;
            }
            size -= n;
        }
        close(file);
        if (main_path.empty()) {
            main_path = path;
        }
    }
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path) == 0 ? 0 : (fail("cannot remove", path), 1);
}

int child_role(const char *library_path) {
    void *library = dlopen(library_path, RTLD_NOW);
    if (library == nullptr) {
        fprintf(stderr, "floor: %s\n", dlerror());
        return 1;
    }
    typedef int (*run_code_function)(int, wchar_t **, const wchar_t *);
    auto run_code = reinterpret_cast<run_code_function>(dlsym(library, "run_code"));
    if (run_code == nullptr) {
        fprintf(stderr, "floor: no run_code\n");
        return 1;
    }
    static wchar_t path[4096];
    mbstowcs(path, library_path, 4095);
    wchar_t *argv[] = {path, nullptr};
    return run_code(1, argv, path);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--child") == 0) {
        return child_role(argv[2]);
    }
    bool start_child = argc == 4 && strcmp(argv[3], "--start-child") == 0;
    if (argc != 3 && !start_child) {
        fprintf(stderr, "usage: floor PAYLOAD_FILE PARENT_DIR [--start-child]\n");
        return 2;
    }
    int payload_file = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (payload_file < 0 || fstat(payload_file, &info) != 0) {
        fail("cannot open", argv[1]);
    }
    // Mapped and read in place, as the launcher reads its payload from its image.
    size_t length = static_cast<size_t>(info.st_size);
    void *payload = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, payload_file, 0);
    if (payload == MAP_FAILED || length < 3 || memcmp(payload, "QZV", 3) != 0) {
        fail("not a payload:", argv[1]);
    }
    decoder = ZSTD_createDCtx();
    input = {static_cast<unsigned char *>(payload) + 3, length - 3, 0};
    window = {window_bytes, 0, 0};

    std::string target = std::string(argv[2]) + "/floor_" + std::to_string(getpid());
    if (mkdir(target.c_str(), 0700) != 0) {
        fail("cannot create", target);
    }
    std::string main_path = unpack(target);
    ZSTD_freeDCtx(decoder);
    munmap(payload, length);
    close(payload_file);

    int code = 0;
    if (start_child) {
        char *child_argv[] = {argv[0], const_cast<char *>("--child"), &main_path[0], nullptr};
        pid_t pid;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0) {
            fail("cannot start", "the child");
        }
        int status = 0;
        waitpid(pid, &status, 0);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    nftw(target.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return code;
}
