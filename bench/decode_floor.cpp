// The windows launcher's floors under wine: decoding alone, nothing written.
//   decode_floor PAYLOAD_FILE            (D1)
//   decode_floor PAYLOAD_FILE --frames   (Dn)
// D1 decodes the payload on one thread through the same 131072-byte window as the
// launcher, with the decoder's memory from the C runtime's heap as the windows
// launcher takes it, and parses the record stream (names, sizes, data in
// 32768-byte pieces), one frame or many alike. --frames decodes a payload of
// independent frames on one thread per core, each frame whole into that thread's
// buffer, and parses nothing. The payload is mapped and read in place, as the
// launcher reads its own from its image.
#include <zstd.h>

#include <windows.h>

#include <atomic>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const char *detail) {
    fprintf(stderr, "decode_floor: %s %s\n", what, detail);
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
            fail("payload", "ends early");
        }
        window = {window_bytes, sizeof window_bytes, 0};
        size_t result = ZSTD_decompressStream(decoder, &window, &input);
        if (ZSTD_isError(result)) {
            fail("cannot decode:", ZSTD_getErrorName(result));
        }
        window_full = window.pos == sizeof window_bytes;
        window.size = window.pos;
        window.pos = 0;
    }
}

// One record's name, UTF-16LE units up to the 0 unit; false at the end marker.
bool skip_name() {
    for (size_t units = 0;; ++units) {
        unsigned char unit[2];
        read_bytes(unit, 2);
        if (unit[0] == 0 && unit[1] == 0) {
            return units > 0;
        }
    }
}

unsigned char piece[32768];

void parse_records() {
    while (skip_name()) {
        unsigned char size_bytes[8];
        read_bytes(size_bytes, 8);
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) {
            size = size << 8 | size_bytes[i];
        }
        while (size > 0) {
            size_t n = size < sizeof piece ? static_cast<size_t>(size) : sizeof piece;
            read_bytes(piece, n);
            size -= n;
        }
    }
}

void decode_frames(const unsigned char *frames, size_t length) {
    std::vector<std::pair<size_t, size_t>> found; // start, compressed size
    size_t largest = 0;
    for (size_t at = 0; at < length;) {
        size_t size = ZSTD_findFrameCompressedSize(frames + at, length - at);
        unsigned long long content = ZSTD_getFrameContentSize(frames + at, length - at);
        if (ZSTD_isError(size) || content == ZSTD_CONTENTSIZE_UNKNOWN ||
            content == ZSTD_CONTENTSIZE_ERROR) {
            fail("not frames that state their size:", "--frames");
        }
        found.push_back({at, size});
        largest = content > largest ? static_cast<size_t>(content) : largest;
        at += size;
    }
    unsigned cores = std::thread::hardware_concurrency();
    std::vector<unsigned char *> buffers(cores == 0 ? 1 : cores);
    for (unsigned char *&buffer : buffers) {
        buffer = static_cast<unsigned char *>(malloc(largest == 0 ? 1 : largest));
        if (buffer == nullptr) {
            fail("out of memory", "");
        }
    }
    std::atomic<size_t> next{0};
    auto work = [&](unsigned char *buffer) {
        ZSTD_DCtx *context = ZSTD_createDCtx();
        for (size_t k; (k = next++) < found.size();) {
            size_t result = ZSTD_decompressDCtx(context, buffer, largest, frames + found[k].first,
                                                found[k].second);
            if (ZSTD_isError(result)) {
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
        free(buffer);
    }
}

} // namespace

int main(int argc, char **argv) {
    bool frames = argc == 3 && strcmp(argv[2], "--frames") == 0;
    if (argc != 2 && !frames) {
        fprintf(stderr, "usage: decode_floor PAYLOAD_FILE [--frames]\n");
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        fail("cannot open", argv[1]);
    }
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const unsigned char *payload = static_cast<const unsigned char *>(
        mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    size_t length = static_cast<size_t>(size.QuadPart);
    // The magic, the frames, then the trailer: the zero byte and the 8-byte length.
    if (payload == nullptr || length < 12 || memcmp(payload, "QZV", 3) != 0) {
        fail("not a payload:", argv[1]);
    }
    if (frames) {
        decode_frames(payload + 3, length - 3 - 9);
    } else {
        decoder = ZSTD_createDCtx();
        input = {payload + 3, length - 3, 0};
        window = {window_bytes, 0, 0};
        parse_records();
        ZSTD_freeDCtx(decoder);
    }
    UnmapViewOfFile(payload);
    CloseHandle(mapping);
    CloseHandle(file);
    return 0;
}
