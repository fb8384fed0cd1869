// The floors that the launcher is measured against: the least a program must do to
// unpack the same payload. It decodes the payload's frame with libzstd through the
// same 131072-byte window, writes every file in 32768-byte chunks below a fresh
// directory, and deletes them again.
//   floor PAYLOAD_FILE PARENT_DIR [--start-child] [--huge]
//         [--writer-thread | --decode-only | --decode-frames]
// --start-child: it also starts itself once as a child that loads the main library
//   and calls run_code, as the launcher's run must.
// --huge: the decoder's memory (its 2^27-byte history) comes from mappings of their
//   own with transparent huge pages, as the launcher's allocator gives it; without
//   it, from malloc, where every first touch of a 4 KiB page is a fault.
// --writer-thread: decoding and parsing on the main thread, every file call
//   (directories, open, write, close) on a writer thread fed through a ring of
//   eight 131072-byte slots: the least a two-core run must do.
// --decode-only: decodes and parses the record stream, writes nothing.
// --decode-frames: decodes a payload of independent frames on one thread per core,
//   each frame whole into that thread's buffer; parses nothing, writes nothing.
//   floor --child MAIN_LIBRARY   (the child's role)
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced
#include <zstd.h>

#include <atomic>
#include <condition_variable>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#include <wchar.h>

extern char **environ;

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "floor: %s %s: %s\n", what, detail.c_str(), strerror(errno));
    exit(1);
}

// The decoder's memory with --huge: blocks of 1 MiB and more get a mapping of their
// own, aligned to 2 MiB and offered for transparent huge pages.
struct huge_block {
    void *block;
    void *base;
    size_t length;
};
huge_block huge_blocks[8];

void *huge_allocate(void *, size_t size) {
    const size_t huge = size_t(2) << 20;
    huge_block *slot = nullptr;
    for (huge_block &candidate : huge_blocks) {
        if (candidate.block == nullptr) {
            slot = &candidate;
            break;
        }
    }
    if (size < (size_t(1) << 20) || slot == nullptr) {
        return malloc(size);
    }
    size_t rounded = (size + huge - 1) & ~(huge - 1);
    void *base =
        mmap(nullptr, rounded + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    void *block = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(base) + huge - 1) &
                                           ~static_cast<uintptr_t>(huge - 1));
    madvise(block, rounded, MADV_HUGEPAGE);
    *slot = {block, base, rounded + huge};
    return block;
}

void huge_release(void *, void *block) {
    for (huge_block &slot : huge_blocks) {
        if (slot.block == block && block != nullptr) {
            munmap(slot.base, slot.length);
            slot = {nullptr, nullptr, 0};
            return;
        }
    }
    free(block);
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

int open_file(const std::string &path, size_t base_length) {
    make_parents(path, base_length);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (file < 0) {
        fail("cannot open", path);
    }
    return file;
}

void write_all(int file, const unsigned char *data, size_t n, const std::string &path) {
    for (size_t done = 0; done < n;) {
        ssize_t wrote = write(file, data + done, n - done);
        if (wrote < 0 && errno != EINTR) {
            fail("cannot write", path);
        }
        done += wrote > 0 ? static_cast<size_t>(wrote) : 0;
    }
}

enum class mode { write, writer_thread, decode_only, decode_frames };

// --decode-frames: the frames found by their headers, then taken in turn by one
// thread per core.
void decode_frames(const unsigned char *frames, size_t length) {
    std::vector<std::pair<size_t, size_t>> found; // start, compressed size
    size_t largest = 0;
    for (size_t at = 0; at < length;) {
        size_t size = ZSTD_findFrameCompressedSize(frames + at, length - at);
        unsigned long long content = ZSTD_getFrameContentSize(frames + at, length - at);
        if (ZSTD_isError(size) || content == ZSTD_CONTENTSIZE_UNKNOWN ||
            content == ZSTD_CONTENTSIZE_ERROR) {
            errno = 0;
            fail("not frames that state their size:", "--decode-frames");
        }
        found.push_back({at, size});
        largest = content > largest ? static_cast<size_t>(content) : largest;
        at += size;
    }
    // Buffers from the launcher's kind of allocator, as its frame buffers come,
    // one per thread, taken before any thread starts.
    unsigned cores = std::thread::hardware_concurrency();
    std::vector<unsigned char *> buffers(cores == 0 ? 1 : cores);
    for (unsigned char *&buffer : buffers) {
        buffer = static_cast<unsigned char *>(huge_allocate(nullptr, largest == 0 ? 1 : largest));
    }
    std::atomic<size_t> next{0};
    auto work = [&](unsigned char *buffer) {
        ZSTD_DCtx *context = ZSTD_createDCtx();
        for (size_t k; (k = next++) < found.size();) {
            size_t result = ZSTD_decompressDCtx(context, buffer, largest, frames + found[k].first,
                                                found[k].second);
            if (ZSTD_isError(result)) {
                errno = 0;
                fail("cannot decode:", ZSTD_getErrorName(result));
            }
        }
        ZSTD_freeDCtx(context);
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < buffers.size(); ++i) {
        threads.emplace_back(work, buffers[i]);
    }
    work(buffers[0]);
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (unsigned char *buffer : buffers) {
        huge_release(nullptr, buffer);
    }
}

// --writer-thread: the ring between the decoding thread and the writer. A slot is
// one file call: open (with its path), a piece of data, or close; the end slot
// stops the writer.
struct slot {
    enum { open_file, data, close_file, end } kind;
    std::string path;
    size_t length;
    unsigned char bytes[131072];
};
const size_t ring_size = 8;
slot ring[ring_size];
size_t ring_head, ring_tail; // slots filled and taken, counted from the start
std::mutex ring_lock;
std::condition_variable ring_filled, ring_emptied;
// Each side wakes the other only when it sleeps: a wake-up per slot would cost a
// system call per slot.
bool writer_sleeps, decoder_sleeps;

slot &claim_slot() {
    std::unique_lock<std::mutex> guard(ring_lock);
    while (ring_head - ring_tail == ring_size) {
        decoder_sleeps = true;
        ring_emptied.wait(guard);
        decoder_sleeps = false;
    }
    return ring[ring_head % ring_size];
}

void publish_slot() {
    std::lock_guard<std::mutex> guard(ring_lock);
    ++ring_head;
    if (writer_sleeps) {
        ring_filled.notify_one();
    }
}

void writer(size_t base_length) {
    int file = -1;
    std::string path;
    for (;;) {
        slot *next;
        {
            std::unique_lock<std::mutex> guard(ring_lock);
            while (ring_head == ring_tail) {
                writer_sleeps = true;
                ring_filled.wait(guard);
                writer_sleeps = false;
            }
            next = &ring[ring_tail % ring_size];
        }
        switch (next->kind) {
        case slot::open_file:
            path = next->path;
            file = open_file(path, base_length);
            break;
        case slot::data:
            write_all(file, next->bytes, next->length, path);
            break;
        case slot::close_file:
            close(file);
            break;
        case slot::end:
            return;
        }
        std::lock_guard<std::mutex> guard(ring_lock);
        ++ring_tail;
        if (decoder_sleeps) {
            ring_emptied.notify_one();
        }
    }
}

unsigned char chunk[32768];

// Returns the first record's path, the main library's.
std::string unpack(const std::string &target, mode how) {
    std::string main_path;
    std::thread writing;
    if (how == mode::writer_thread) {
        writing = std::thread(writer, target.size());
    }
    for (;;) {
        std::string name = read_name();
        if (name.empty()) {
            break;
        }
        uint64_t size;
        unsigned char size_bytes[8];
        read_bytes(size_bytes, 8);
        size = 0;
        for (int i = 7; i >= 0; --i) {
            size = size << 8 | size_bytes[i];
        }
        std::string path = target + "/" + name;
        if (main_path.empty()) {
            main_path = path;
        }
        if (how == mode::decode_only) {
            for (; size > 0;) {
                size_t n = size < sizeof chunk ? static_cast<size_t>(size) : sizeof chunk;
                read_bytes(chunk, n);
                size -= n;
            }
        } else if (how == mode::writer_thread) {
            slot &opening = claim_slot();
            opening.kind = slot::open_file;
            opening.path = path;
            publish_slot();
            while (size > 0) {
                slot &piece = claim_slot();
                size_t n =
                    size < sizeof piece.bytes ? static_cast<size_t>(size) : sizeof piece.bytes;
                piece.kind = slot::data;
                piece.length = n;
                read_bytes(piece.bytes, n);
                publish_slot();
                size -= n;
            }
            claim_slot().kind = slot::close_file;
            publish_slot();
        } else {
            int file = open_file(path, target.size());
            while (size > 0) {
                size_t n = size < sizeof chunk ? static_cast<size_t>(size) : sizeof chunk;
                read_bytes(chunk, n);
                write_all(file, chunk, n, path);
                size -= n;
            }
            close(file);
        }
    }
    if (how == mode::writer_thread) {
        claim_slot().kind = slot::end;
        publish_slot();
        writing.join();
    }
    return main_path;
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
    bool start_child = false, huge = false;
    mode how = mode::write;
    bool usable = argc >= 3;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--start-child") == 0) {
            start_child = true;
        } else if (strcmp(argv[i], "--huge") == 0) {
            huge = true;
        } else if (strcmp(argv[i], "--writer-thread") == 0 && how == mode::write) {
            how = mode::writer_thread;
        } else if (strcmp(argv[i], "--decode-only") == 0 && how == mode::write) {
            how = mode::decode_only;
        } else if (strcmp(argv[i], "--decode-frames") == 0 && how == mode::write) {
            how = mode::decode_frames;
        } else {
            usable = false;
        }
    }
    if (!usable) {
        fprintf(stderr, "usage: floor PAYLOAD_FILE PARENT_DIR [--start-child] [--huge] "
                        "[--writer-thread | --decode-only | --decode-frames]\n");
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
    decoder =
        huge ? ZSTD_createDCtx_advanced({huge_allocate, huge_release, nullptr}) : ZSTD_createDCtx();
    input = {static_cast<unsigned char *>(payload) + 3, length - 3, 0};
    window = {window_bytes, 0, 0};

    if (how == mode::decode_frames) {
        decode_frames(static_cast<unsigned char *>(payload) + 3,
                      length - 3 - 9); // the trailer: the zero byte and the length
        munmap(payload, length);
        return 0;
    }
    std::string target = std::string(argv[2]) + "/floor_" + std::to_string(getpid());
    if (mkdir(target.c_str(), 0700) != 0) {
        fail("cannot create", target);
    }
    std::string main_path = unpack(target, how);
    ZSTD_freeDCtx(decoder);
    munmap(payload, length);
    close(payload_file);

    int code = 0;
    if (start_child && how != mode::decode_only) {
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
