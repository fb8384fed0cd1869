// The payload magic and the stream reader, through payloads made here and by the
// zstd command-line tool.
#include "launcher/fail_run.h"
#include "payload/frame_decoders.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"
#include "platform/platform.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <random>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Reads the whole decoded stream back in pieces of the given sizes, cycling; then,
// when asked, the frame on to its end. Read once, as the parent reads its image,
// the input's pages are given back behind the reader: the payload must not be
// read again.
std::string read_in_pieces(const std::string &payload, size_t total,
                           const std::vector<size_t> &sizes, bool finish = false,
                           bool once = false) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload.data());
    size_t start = 0;
    end_run_on_failure(check_payload_magic(bytes, payload.size(), &start));
    end_run_on_failure(open_payload_stream(bytes + start, payload.size() - start));
    if (once) {
        read_payload_input_once();
    }
    std::string out(total, '\0');
    size_t done = 0;
    for (size_t i = 0; done < total; ++i) {
        size_t n = std::min(sizes[i % sizes.size()], total - done);
        end_run_on_failure(read_payload_bytes(&out[done], n));
        done += n;
    }
    if (finish) {
        end_run_on_failure(finish_payload_frame());
    }
    close_payload_stream();
    return out;
}

std::string sample_stream() {
    std::vector<payload_record> records = {
        {u"main.dll", mixed_bytes(300001, 1)},
        {u"a\\empty.txt", ""},
        {u"a\\b\\odd", mixed_bytes(131071, 2)},
        {u"z", mixed_bytes(262147, 3)},
    };
    return encode_record_stream(records);
}

TEST(PayloadReader, FrameHeaderStatesWindowLog27AndAChecksum) {
    std::string payload = make_payload(sample_stream());
    ASSERT_EQ(payload.substr(0, 3), "QZV");
    EXPECT_EQ(static_cast<unsigned char>(payload[3]), 0x28); // frame magic, little-endian
    EXPECT_EQ(static_cast<unsigned char>(payload[7]), 0x04); // a checksum; no size, no dictionary
    EXPECT_EQ(static_cast<unsigned char>(payload[8]), 0x88); // window log 27
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) {
        length |= static_cast<uint64_t>(static_cast<unsigned char>(payload[payload.size() - 8 + i]))
                  << (8 * i);
    }
    EXPECT_EQ(length, payload.size() - 8);
    EXPECT_EQ(payload[payload.size() - 9], '\0');
}

TEST(PayloadReader, ReadsOfAnySizeGiveTheOnePieceDecompression) {
    std::string stream = sample_stream();
    std::string payload = make_payload(stream);
    std::mt19937 random(20261213);
    std::vector<size_t> mixed;
    for (int i = 0; i < 4000; ++i) {
        size_t pick = random() % 3;
        mixed.push_back(pick == 0 ? 2 : pick == 1 ? 8 : 1 + random() % 32768);
    }
    const struct {
        const char *trace;
        std::vector<size_t> sizes;
    } cases[] = {
        {"2-byte units", {2}},
        {"8-byte sizes", {8}},
        {"odd offsets", {3, 32768, 1, 32767}},
        {"whole window then one", {131072, 1}},
        {"exactly the window", {131072}},
        {"random 2/8/chunk mix", mixed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_TRUE(read_in_pieces(payload, stream.size(), c.sizes) == stream);
    }
}

TEST(PayloadReader, DecodesFramesMadeByTheZstdTool) {
    // Made at build time: records.bin piped through `zstd --no-check --zstd=wlog=27`.
    std::string stream = read_file(ONEFILE_FIXTURES "/records.bin");
    std::string frame = read_file(ONEFILE_FIXTURES "/records.bin.zst");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(static_cast<unsigned char>(frame[5]), 0x88);
    std::string payload = wrap_payload(frame);
    EXPECT_TRUE(read_in_pieces(payload, stream.size(), {2, 8, 32768, 5}) == stream);
}

// A payload whose record stream lies in independent frames of frame_size bytes.
std::string payload_in_frames(const std::string &stream, uint64_t frame_size) {
    compression_settings settings;
    settings.level = 3;
    settings.frame_size = frame_size;
    std::string frames, error;
    EXPECT_TRUE(compress_frame(stream, settings, frames, error)) << error;
    return wrap_payload(frames);
}

// Independent frames read as one stream (a child's run, a small payload) and with
// their frames decoded on every core (a parent's run of a large payload): the same
// bytes, read in any pieces, whether a frame ends inside a piece, with the window
// (131072 bytes) or after it; a frame larger than the stream is one frame.
TEST(PayloadReader, IndependentFramesReadAsOneStreamOrOnEveryCoreGiveTheStream) {
    std::string stream = sample_stream() + mixed_bytes(1 << 20, 9);
    uint64_t large_input = payload_large_input;
    for (uint64_t frame_size : {65536u, 131072u, 200000u, 4u << 20}) {
        std::string payload = payload_in_frames(stream, frame_size);
        for (bool apart : {false, true}) {
            SCOPED_TRACE("frames of " + std::to_string(frame_size) + (apart ? ", apart" : ""));
            payload_large_input = apart ? 0 : large_input;
            for (const std::vector<size_t> &sizes :
                 {std::vector<size_t>{2, 8, 32768}, {131072, 1}, {3, 32768, 1, 32767}}) {
                std::string copy = payload; // its pages are given back when read apart
                EXPECT_TRUE(read_in_pieces(copy, stream.size(), sizes, true, apart) == stream);
            }
        }
    }
    // Frames larger than the first after it: the decoders leave them, and the
    // stream reader reads on from there.
    std::string head = stream.substr(0, 4 * 65536), tail = stream.substr(4 * 65536);
    std::string first = payload_in_frames(head, 65536), second = payload_in_frames(tail, 300000);
    std::string mixed = wrap_payload(first.substr(3, first.size() - payload_overhead) +
                                     second.substr(3, second.size() - payload_overhead));
    payload_large_input = 0;
    EXPECT_TRUE(read_in_pieces(mixed, stream.size(), {32768}, true, true) == stream);
    payload_large_input = large_input;
}

// The decoders themselves, where the machine has cores for them: frames handed
// back whole and in order, and payloads they leave to the stream reader.
TEST(PayloadReader, FrameDecodersHandBackEveryFrameInOrder) {
    if (platform_processor_count() < 2 || !platform_start_decoder_thread([](void *) {}, nullptr)) {
        GTEST_SKIP() << "frames decode on the calling thread here";
    }
    std::string stream = sample_stream() + mixed_bytes(3 << 20, 10);
    std::string payload = payload_in_frames(stream, 100000);
    const unsigned char *frames = reinterpret_cast<const unsigned char *>(payload.data()) + 3;
    ASSERT_TRUE(start_frame_decoders(frames, payload.size() - 3, false));
    std::string out;
    const unsigned char *data = nullptr;
    size_t size = 0, input_end = 0, last_end = 0;
    while (take_decoded_frame(&data, &size, &input_end) == frame_ready) {
        EXPECT_GT(input_end, last_end);
        last_end = input_end;
        out.append(reinterpret_cast<const char *>(data), size);
    }
    stop_frame_decoders();
    EXPECT_EQ(last_end, payload.size() - 3 - payload_trailer_size);
    EXPECT_TRUE(out == stream);
    // One frame, and a frame without its size, are left to the stream reader.
    std::string one = payload_in_frames(stream, 8 << 20);
    std::string unsized = make_payload(stream);
    for (const std::string *other : {&one, &unsized}) {
        EXPECT_FALSE(start_frame_decoders(
            reinterpret_cast<const unsigned char *>(other->data()) + 3, other->size() - 3, false));
    }
    // Bytes after the frames that are no frame: handed back from where they begin.
    size_t frames_end = payload.size() - payload_overhead;
    std::string gap = payload.substr(0, 3 + frames_end) + "x" + payload_trailer(frames_end + 1);
    ASSERT_TRUE(start_frame_decoders(reinterpret_cast<const unsigned char *>(gap.data()) + 3,
                                     gap.size() - 3, false));
    frame_outcome outcome;
    while ((outcome = take_decoded_frame(&data, &size, &input_end)) == frame_ready) {
    }
    stop_frame_decoders();
    EXPECT_EQ(outcome, frame_not_apart);
    EXPECT_EQ(input_end, frames_end);
}

#ifndef _WIN32
// The resident kilobytes of the mapping that starts at address, from /proc/self/smaps;
// -1 when there is none.
long resident_kib(const void *address) {
    FILE *smaps = fopen("/proc/self/smaps", "r");
    char line[512];
    bool inside = false;
    long result = -1;
    while (smaps != nullptr && fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long start = 0;
        if (sscanf(line, "%lx-", &start) == 1 && strchr(line, '-') != nullptr &&
            strchr(line, ':') != nullptr && line[0] != 'R') {
            inside = start == reinterpret_cast<uintptr_t>(address);
        } else if (inside && sscanf(line, "Rss: %ld kB", &result) == 1) {
            break;
        }
    }
    if (smaps != nullptr) {
        fclose(smaps);
    }
    return result;
}
#endif

// The parent reads its payload once, from its mapped image: pages fetched ahead and
// given back behind must not change a byte, and once the stream is closed none of
// the payload's whole pages stays resident (POSIX: read from a mapped file here,
// whose pages given back come again from the file).
TEST(PayloadReader, InputReadOnceDecodesTheSameAndGivesItsPagesBack) {
    std::mt19937 random(18);
    std::string noise(24 << 20, '\0'); // incompressible: the input spans three steps
    for (char &c : noise) {
        c = static_cast<char>(random() >> 24);
    }
    std::string stream = encode_record_stream({{u"noise", noise}});
    std::string payload = make_payload(stream);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload.data());
#ifndef _WIN32
    std::string file = make_scratch_directory("read_once") + "/payload";
    write_file(file, payload);
    int descriptor = open(file.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    void *mapping = mmap(nullptr, payload.size(), PROT_READ, MAP_PRIVATE, descriptor, 0);
    close(descriptor);
    ASSERT_NE(mapping, MAP_FAILED);
    bytes = static_cast<const unsigned char *>(mapping);
#endif
    for (bool once : {false, true}) {
        SCOPED_TRACE(once ? "read once" : "read as before");
        ASSERT_FALSE(open_payload_stream(bytes + 3, payload.size() - 3).failed());
        if (once) {
            read_payload_input_once();
        }
        std::string out(stream.size(), '\0');
        for (size_t done = 0; done < out.size(); done += 32768) {
            ASSERT_FALSE(read_payload_bytes(&out[done], std::min<size_t>(32768, out.size() - done))
                             .failed());
        }
        ASSERT_FALSE(finish_payload_frame().failed());
        close_payload_stream();
        EXPECT_TRUE(out == stream);
#ifndef _WIN32
        long resident = resident_kib(mapping);
        ASSERT_GE(resident, 0);
        // Only the pages at the edges, shared with the magic and the length field, stay.
        if (once) {
            EXPECT_LE(resident, 16);
        } else {
            EXPECT_GE(resident, static_cast<long>(payload.size() / 1024 / 2));
        }
#endif
    }
#ifndef _WIN32
    munmap(mapping, payload.size());
    remove(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
#endif
}

// ---- Failures, each in a child process ----------------------------------------------

// Reads on until the reader ends the process, as it must at the latest past the stream's end.
int read_everything(const std::string &payload) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload.data());
    size_t start = 0;
    end_run_on_failure(check_payload_magic(bytes, payload.size(), &start));
    end_run_on_failure(open_payload_stream(bytes + start, payload.size() - start));
    static char chunk[32768];
    for (;;) {
        end_run_on_failure(read_payload_bytes(chunk, 2));
        end_run_on_failure(read_payload_bytes(chunk, 8));
        end_run_on_failure(read_payload_bytes(chunk, sizeof chunk));
    }
}

SCENARIO(read_payload_file) {
    return read_everything(read_file(argument));
}

SCENARIO(read_beyond_end_marker) {
    (void)argument;
    std::string stream = sample_stream();
    read_in_pieces(make_payload(stream), stream.size(), {32768});
    // Every byte was read; one more is beyond the end marker.
    std::string payload = make_payload(stream);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload.data());
    end_run_on_failure(open_payload_stream(bytes + 3, payload.size() - 3));
    std::string all(stream.size() + 1, '\0');
    end_run_on_failure(read_payload_bytes(&all[0], all.size()));
    return 0;
}

static int failing_after_calls = 0;
static void *failing_allocate(void *opaque, size_t size) {
    return failing_after_calls-- > 0 ? platform_allocate_buffer(opaque, size) : nullptr;
}

SCENARIO(allocation_fails) {
    failing_after_calls = atoi(argument.c_str());
    platform_stand_in.allocate_buffer = failing_allocate;
    std::string payload = make_payload(sample_stream());
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(payload.data());
    end_run_on_failure(open_payload_stream(bytes + 3, payload.size() - 3));
    printf("opened\n");
    return 0;
}

struct failure_case {
    const char *trace;
    std::string payload;
    std::string expected_out;
};

TEST(PayloadReader, EachFailureEndsWithItsLineAndExitCode2) {
    std::string stream = sample_stream();
    std::string good = make_payload(stream);
    std::string header_line = "Error, couldn't find attached data header.\n";
    std::string decode_line = "Error, couldn't decode attached data.\n";
    std::vector<failure_case> cases;
    for (int i = 0; i < 3; ++i) {
        std::string bad = good;
        bad[i] ^= 0x20;
        cases.push_back({"magic byte differs", bad, header_line});
    }
    cases.push_back({"payload shorter than its magic", "QZ", header_line});
    cases.push_back({"window log 28", make_payload(stream, 28), decode_line});
    std::string damaged = good;
    for (size_t i = 200; i < 400; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    }
    cases.push_back({"damaged data", damaged, decode_line});
    std::string other_magic = good;
    other_magic[3] = 0x29;
    cases.push_back({"not a zstd frame", other_magic, decode_line});
    // The frame cut short, with nothing after it: the input is used up while bytes are wanted.
    cases.push_back({"frame cut short", good.substr(0, good.size() / 2), decode_line});
    std::string dir = make_scratch_directory("payload");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        std::string path = dir + "/payload.bin";
        write_file(path, c.payload);
        process_end result = run_scenario("read_payload_file", path);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, c.expected_out);
        EXPECT_EQ(result.err, "");
        remove(path.c_str());
    }
    remove(dir.c_str());
}

// Reads the record stream, whose size comes before the payload file's path, then
// the frame on to its end.
SCENARIO(read_and_finish) {
    size_t split = argument.find(' ');
    std::string payload = read_file(argument.substr(split + 1));
    read_in_pieces(payload, strtoull(argument.c_str(), nullptr, 10), {32768}, true);
    printf("finished\n");
    return 0;
}

// The same with the frames decoded apart, as a parent reads a large payload.
SCENARIO(read_apart_and_finish) {
    payload_large_input = 0;
    size_t split = argument.find(' ');
    std::string payload = read_file(argument.substr(split + 1));
    read_in_pieces(payload, strtoull(argument.c_str(), nullptr, 10), {32768}, true, true);
    printf("finished\n");
    return 0;
}

process_end read_and_finish(const std::string &dir, const std::string &payload, size_t stream_size,
                            const char *scenario = "read_and_finish") {
    std::string path = dir + "/payload.bin";
    write_file(path, payload);
    process_end result = run_scenario(scenario, std::to_string(stream_size) + " " + path);
    remove(path.c_str());
    return result;
}

TEST(PayloadReader, TheFrameReadToItsEndCatchesEverySingleBitFlip) {
    std::string stream = sample_stream();
    // More content follows the part that is read, as it may behind an end marker:
    // only reading on to the frame's end reaches the checksum.
    std::string good = make_payload(stream + mixed_bytes(400000, 4));
    std::string dir = make_scratch_directory("flips");
    process_end intact = read_and_finish(dir, good, stream.size());
    EXPECT_EQ(intact.exit_code, 0);
    EXPECT_EQ(intact.out, "finished\n");
    // Past the frame header (magic, descriptor, window), up to the checksum's last byte.
    const size_t first = 3 + 6, last = good.size() - 9 - 1;
    for (int i = 0; i < 40; ++i) {
        size_t at = first + (last - first) * i / 39;
        SCOPED_TRACE(at);
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (i % 8)));
        process_end result = read_and_finish(dir, flipped, stream.size());
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
    }
    remove(dir.c_str());
}

// A flip in a later frame, read as one stream or apart, is the decoding failure,
// and never shows before the frames ahead of it were read.
TEST(PayloadReader, ADamagedLaterFrameIsADecodeErrorReadEitherWay) {
    std::string stream = sample_stream() + mixed_bytes(1 << 20, 11);
    std::string good = payload_in_frames(stream, 131072);
    std::string dir = make_scratch_directory("frames");
    for (const char *scenario : {"read_and_finish", "read_apart_and_finish"}) {
        SCOPED_TRACE(scenario);
        process_end intact = read_and_finish(dir, good, stream.size(), scenario);
        EXPECT_EQ(intact.exit_code, 0);
        EXPECT_EQ(intact.out, "finished\n");
        for (size_t at : {good.size() * 2 / 3, good.size() - payload_trailer_size - 2}) {
            SCOPED_TRACE(at);
            std::string flipped = good;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x08);
            process_end result = read_and_finish(dir, flipped, stream.size(), scenario);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
        }
    }
    remove(dir.c_str());
}

TEST(PayloadReader, FramesWithoutAChecksumFinishAndCutOnesDoNot) {
    std::string dir = make_scratch_directory("unchecked");
    std::string stream = sample_stream();
    compression_settings settings;
    settings.level = 3;
    settings.checksum = false;
    std::string frame, error;
    ASSERT_TRUE(compress_frame(stream, settings, frame, error)) << error;
    EXPECT_EQ(static_cast<unsigned char>(frame[4]), 0x00);
    // Made by the zstd tool with --no-check.
    std::string tool_stream = read_file(ONEFILE_FIXTURES "/records.bin");
    std::string tool_frame = read_file(ONEFILE_FIXTURES "/records.bin.zst");
    const struct {
        const char *trace;
        std::string payload;
        size_t stream_size;
    } cases[] = {
        {"our writer", wrap_payload(frame), stream.size()},
        {"the zstd tool", wrap_payload(tool_frame), tool_stream.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        process_end result = read_and_finish(dir, c.payload, c.stream_size);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "finished\n");
    }
    // Input that ends after the content, before the checksum: the frame never ends.
    std::string good = make_payload(stream);
    process_end cut = read_and_finish(dir, good.substr(0, good.size() - 9 - 4), stream.size());
    EXPECT_EQ(cut.exit_code, 2);
    EXPECT_EQ(cut.out, "Error, couldn't decode attached data.\n");
    remove(dir.c_str());
}

TEST(PayloadReader, ReadBeyondTheEndMarkerIsADecodeError) {
    process_end result = run_scenario("read_beyond_end_marker");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
}

TEST(PayloadReader, FailedAllocationsEndBeforeAnyDecoding) {
    // 0: the window itself; 1: the decoder context, after the window.
    for (const char *calls : {"0", "1"}) {
        SCOPED_TRACE(calls);
        process_end result = run_scenario("allocation_fails", calls);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "Error, couldn't allocate memory.\n");
        EXPECT_EQ(result.err, "");
    }
    process_end enough = run_scenario("allocation_fails", "100");
    EXPECT_EQ(enough.exit_code, 0);
    EXPECT_EQ(enough.out, "opened\n");
}

} // namespace
