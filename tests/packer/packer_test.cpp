// onefile-pack as its users meet it: launchers that come out the same from the
// same inputs, built launchers read back without running them, and one line on
// standard error for each kind of bad input.
#include "packer/host.h" // hold_folder, create_file_below
#include "packer/pack/frame_choice.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scenario.h" // make_scratch_directory, read_file, write_file

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader: what each frame states
#include <zstd.h>

#include <numeric>
#include <sstream>
#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Per-target settings for tests that build real launchers; a target whose prebuilt image is not
// readable in ONEFILE_LAUNCHER_DIRECTORY is skipped.
struct target_setup {
    const char *name;           // --target
    const char *launcher_image; // the prebuilt one, in the build tree's lib/onefile
    const char *library_suffix;
    const char *exe_suffix;
    const char *format; // as --list names it
};

#if defined(__x86_64__)
// The format --list prints for a native launcher follows the architecture this test itself is
// built for.
#define NATIVE_FORMAT "ELF 64-bit x86-64"
#elif defined(__aarch64__)
#define NATIVE_FORMAT "ELF 64-bit AArch64"
#endif

const target_setup native_target = {"native", "launcher-native", ".so", "", NATIVE_FORMAT};
const target_setup windows_target = {"windows", "launcher-windows.exe", ".dll", ".exe",
                                     "PE32+ x86-64, GUI subsystem"};

bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Assembles four bytes from at, lowest first: bytes 0x01 0x02 0x00 0x00 give 0x0201, that is 513;
// the caller must leave four bytes from at inside bytes.
uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The time stamp in a PE file's header.
uint32_t pe_time_stamp(const std::string &image) {
    // In a PE file the word at 0x3C is the offset of the "PE\0\0" signature, after which come two
    // bytes of machine and two of section count, so the time stamp lies eight bytes past that
    // offset.
    return le32(image, le32(image, 0x3C) + 8);
}

// True when err is exactly one line.
bool one_line(const std::string &err) {
    // The first line end must also be the last character: "a\n" passes, "a\nb\n" fails because its
    // first '\n' is at 1 and not 3, and "" fails.
    return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

// The files below dir, as "relative/path" lines in sorted order.
std::string file_list(const std::string &dir) {
    // The folder reaches sh as $0, a separate argument, so its text is never parsed as shell code;
    // sort gives a fixed order to compare two trees by, each line starting "./".
    return run_process({{"sh", "-c", "cd \"$0\" && find . -type f | sort", dir}, {}, "", ""}).out;
}

class PackerTest : public ::testing::Test {
  protected:
    void SetUp() override { work = make_scratch_directory("packer"); }

    void TearDown() override {
        if (!work.empty()) {
            // Some tests take permissions away under work; giving them back first lets rm descend
            // into every folder and delete everything.
            run_process({{"chmod", "-R", "u+rwx", work}, {}, "", ""});
            run_process({{"rm", "-rf", work}, {}, "", ""});
        }
    }

    process_end pack(const std::vector<std::string> &arguments,
                     const std::vector<std::pair<std::string, std::string>> &environment = {},
                     const std::string &directory = "") {
        std::vector<std::string> argv = {ONEFILE_PACKER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The environment changes apply to the packer alone, and an empty directory leaves it in
        // the test's working folder.
        return run_process({argv, environment, directory, ""});
    }

    // An application directory below work: a main library (the test application
    // of the target the suffix names), and data files in subdirectories, one with
    // a non-ASCII name.
    std::string make_app(const std::string &relative, const char *library_suffix) {
        // mkdir -p makes parents too, so relative may name a nested folder such as "one/app".
        std::string dir = work + "/" + relative;
        run_process({{"mkdir", "-p", dir + "/data", dir + "/a/b"}, {}, "", ""});
        write_file(dir + "/app_main" + library_suffix,
                   read_file(test_library("probe", library_suffix)));
        write_file(dir + "/data/notes.txt", "packed beside the main library\n");
        write_file(dir + "/data/gr\xc3\xbc\xc3\x9f"
                         "e.txt",
                   "Gr\xc3\xbc\xc3\x9f"
                   "e\n");
        write_file(dir + "/a/b/c.bin", mixed_bytes(70000, 2));
        return dir;
    }

    // A test application library of the target whose suffix is given.
    static std::string test_library(const char *name, const char *library_suffix) {
        // Any suffix other than ".dll" selects the native test applications.
        return std::string(std::string(library_suffix) == ".dll" ? ONEFILE_WINDOWS_APPS
                                                                 : ONEFILE_NATIVE_APPS) +
               "/" + name + library_suffix;
    }

    // The bytes of the files make_app makes.
    static size_t app_bytes(const char *library_suffix) {
        // 70039 is the other three files: c.bin's 70000, the 31 bytes of "packed beside the main
        // library\n" and the 8 UTF-8 bytes of "Grüße\n".
        return read_file(test_library("probe", library_suffix)).size() + 70039;
    }

    // The records make_app makes, as --list prints them: the main library first.
    static std::string listed_records(const char *library_suffix) {
        // The main library's size is app_bytes less the same 70039.
        size_t main_size = app_bytes(library_suffix) - 70039;
        char main_line[64], total_line[64];
        // Sizes are right-aligned in twelve columns, then two spaces and the name; after the main
        // library come the records in byte order of their names, and the total line last.
        snprintf(main_line, sizeof main_line, "%12zu  app_main%s\n", main_size, library_suffix);
        snprintf(total_line, sizeof total_line, "4 files, %zu bytes\n", app_bytes(library_suffix));
        // Shown with the separator of the paths the launcher unpacks to.
        std::string slash = std::string(library_suffix) == ".dll" ? "\\" : "/";
        return std::string(main_line) + "       70000  a" + slash + "b" + slash + "c.bin\n" +
               "           8  data" + slash + "gr\xc3\xbc\xc3\x9f" + "e.txt\n" +
               "          31  data" + slash + "notes.txt\n" + total_line;
    }

    std::string work;
};

class PackerTargetTest : public PackerTest,
                         public ::testing::WithParamInterface<const target_setup *> {
  protected:
    // The skip comes before PackerTest::SetUp, so a skipped target leaves work empty and TearDown
    // does nothing.
    void SetUp() override {
        target = GetParam();
        std::string image = std::string(ONEFILE_LAUNCHER_DIRECTORY "/") + target->launcher_image;
        if (access(image.c_str(), R_OK) != 0) {
            GTEST_SKIP() << "no prebuilt " << target->name << " launcher: " << image;
        }
        PackerTest::SetUp();
    }

    // The main library's name inside every application make_app builds for this target.
    std::string main_name() const { return std::string("app_main") + target->library_suffix; }

    const target_setup *target = nullptr;
};

TEST_P(PackerTargetTest, SameInputsGiveTheSameLauncherBytes) {
    // Two copies of the application in different places, packed from different
    // working directories into different directories (and, inside the packer,
    // through different temporary directories).
    std::string first_app = make_app("one/app", target->library_suffix);
    std::string second_app = make_app("two/elsewhere", target->library_suffix);
    std::string name = std::string("tool") + target->exe_suffix;
    run_process({{"mkdir", "-p", work + "/out1", work + "/out2"}, {}, "", ""});
    // "\x01unset" removes the variable for the packer, so a SOURCE_DATE_EPOCH in the test's own
    // environment cannot change the bytes.
    std::vector<std::pair<std::string, std::string>> no_epoch = {
        {"SOURCE_DATE_EPOCH", "\x01unset"}};
    process_end first = pack(
        {"--target", target->name, "--main", main_name(), "-o", work + "/out1/" + name, first_app},
        no_epoch, work + "/one");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The second pack names its application and output relative to work/two: "elsewhere" and
    // "../out2/".
    process_end second = pack(
        {"--target", target->name, "--main", main_name(), "-o", "../out2/" + name, "elsewhere"},
        no_epoch, work + "/two");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    std::string first_bytes = read_file(work + "/out1/" + name);
    std::string second_bytes = read_file(work + "/out2/" + name);
    // A floor on the size, so that two equally broken outputs, such as empty files, cannot pass as
    // equal.
    ASSERT_GT(first_bytes.size(), 270000u);
    EXPECT_TRUE(first_bytes == second_bytes) << "the launchers differ: " << first_bytes.size()
                                             << " and " << second_bytes.size() << " bytes";
    // Neither the application's location nor the working folder may be recorded in the launcher.
    EXPECT_EQ(first_bytes.find(work), std::string::npos) << "a path of this machine is inside";

    if (std::string(target->name) == "windows") {
        // With SOURCE_DATE_EPOCH unset the PE header's stamp is zero; set to 1700000000, the stamp
        // is exactly that number.
        EXPECT_EQ(pe_time_stamp(first_bytes), 0u);
        process_end dated = pack({"--target", "windows", "--main", main_name(), "-o",
                                  work + "/out1/dated.exe", first_app},
                                 {{"SOURCE_DATE_EPOCH", "1700000000"}});
        ASSERT_EQ(dated.exit_code, 0) << dated.err;
        EXPECT_EQ(pe_time_stamp(read_file(work + "/out1/dated.exe")), 1700000000u);
    }
}

TEST_P(PackerTargetTest, ListShowsTheTargetTheTextsAndTheRecords) {
    std::string app = make_app("app", target->library_suffix);
    std::string launcher = work + "/Tool" + target->exe_suffix;
    std::vector<std::string> texts = {"--company",
                                      "Example Co",
                                      "--product",
                                      "Pr\xc3\xb6"
                                      "duct \xf0\x9f\x98\x80",
                                      "--file-version",
                                      "2.3.4.5",
                                      "--product-version",
                                      "2.3",
                                      "--target-dir",
                                      "{cache_dir}/tool_{PID}_{RANDOM}"};
    std::vector<std::string> arguments = {"--target", target->name, "--main", main_name()};
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    // Both runs share the same options: one writes a launcher, the other only the payload, whose
    // size the listing's "payload:" line must match.
    std::vector<std::string> build = arguments, payload_only = arguments;
    build.insert(build.end(), {"-o", launcher, app});
    payload_only.insert(payload_only.end(), {"--write-payload", work + "/payload", app});
    process_end built = pack(build);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    ASSERT_EQ(pack(payload_only).exit_code, 0);

    // --list reads the launcher's data without running it.
    process_end listed = pack({"--list", launcher});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, "launcher: " + launcher + "\ntarget: " + target->name + " (" +
                              target->format +
                              ")\n"
                              "company: Example Co\n"
                              "product: Pr\xc3\xb6"
                              "duct \xf0\x9f\x98\x80\n"
                              "file version: 2.3.4.5\n"
                              "product version: 2.3\n"
                              "target directory: {cache_dir}/tool_{PID}_{RANDOM}\n"
                              "cache: (none)\n"
                              "progress: shown\n"
                              "made by: onefile-pack " ONEFILE_VERSION ", level 6\n"
                              "payload: " +
                              std::to_string(read_file(work + "/payload").size()) +
                              " bytes\nframes: one\n" + listed_records(target->library_suffix));
    // A summary for an application of many files: a line for each top-level folder.
    process_end summary = pack({"--list", launcher, "--summary"});
    EXPECT_EQ(summary.exit_code, 0) << summary.err;
    std::string slash = target->name == std::string("windows") ? "\\" : "/";
    char top_line[80];
    // The summary's "(top)" line counts the one file at the top, the main library, with its size.
    snprintf(top_line, sizeof top_line, "       1 files %12zu bytes  (top)\n",
             app_bytes(target->library_suffix) - 70039);
    std::string records = listed_records(target->library_suffix);
    // The summary keeps the listing's header lines, replaces the records with a line per top-level
    // folder (a holding c.bin's 70000 bytes, data its two files' 31 + 8 = 39), and ends with the
    // listing's total line, cut from the records at "4 files".
    EXPECT_EQ(summary.out, listed.out.substr(0, listed.out.size() - records.size()) + top_line +
                               "       1 files        70000 bytes  a" + slash + "\n" +
                               "       2 files           39 bytes  data" + slash + "\n" +
                               records.substr(records.rfind("4 files")));
}

TEST_P(PackerTargetTest, ExtractGivesBackEveryFile) {
    std::string app = make_app("app", target->library_suffix);
    std::string launcher = work + "/tool" + target->exe_suffix;
    ASSERT_EQ(
        pack({"--target", target->name, "--main", main_name(), "-o", launcher, app}).exit_code, 0);
    std::string unpacked = work + "/unpacked"; // missing: the packer makes it
    // The packer inherits this umask, so it can give files at most 0777 & ~027 = 0750; the test's
    // own mask is put back right after.
    mode_t mask = umask(027);
    process_end extracted = pack({"--extract", launcher, unpacked});
    umask(mask);
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(extracted.err, launcher + ": unpacked 4 files, " +
                                 std::to_string(app_bytes(target->library_suffix)) +
                                 " bytes into " + unpacked + "\n");
    // Both trees hold the same relative paths, the non-ASCII name included.
    EXPECT_EQ(file_list(unpacked), file_list(app));
    for (const char *name : {"/a/b/c.bin", "/data/notes.txt",
                             "/data/gr\xc3\xbc\xc3\x9f"
                             "e.txt"}) {
        EXPECT_TRUE(read_file(unpacked + name) == read_file(app + name)) << name;
    }
    EXPECT_TRUE(read_file(unpacked + "/" + main_name()) == read_file(app + "/" + main_name()));
    // Every file may run, as in a launcher's own run (the payload records no
    // mode), within what the user's umask allows.
    for (const char *name : {"/a/b/c.bin", "/data/notes.txt"}) {
        struct stat info;
        ASSERT_EQ(stat((unpacked + name).c_str(), &info), 0) << name;
        // 0750 is what full permissions leave under the mask set above.
        EXPECT_EQ(info.st_mode & 07777, 0750u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PackerTargetTest,
                         ::testing::Values(&native_target, &windows_target),
                         [](const auto &info) { return std::string(info.param->name); });

TEST_F(PackerTest, ThePayloadIsTheSameForEveryThreadCount) {
    // The default is one thread for each core, so a launcher must not depend on it.
    const struct {
        // Two sizes: one that fits a single piece and one that spans several jobs; threads 1 and 3
        // must give identical payload bytes for each.
        const char *trace;
        size_t size;
    } cases[] = {
        {"smaller than one piece fed to the compressor", 1000},
        {"several compression jobs", 6 << 20},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.trace);
        std::string app = work + "/app" + std::to_string(row.size);
        mkdir(app.c_str(), 0700);
        write_file(app + "/main.so", mixed_bytes(row.size, 3));
        std::string payloads[2];
        const char *threads[2] = {"1", "3"};
        for (int i = 0; i < 2; ++i) {
            // Each thread count writes its own payload file beside the application folder.
            std::string file = app + ".payload" + threads[i];
            process_end packed = pack({"--level", "3", "--threads", threads[i], "--main", "main.so",
                                       "--write-payload", file, app});
            ASSERT_EQ(packed.exit_code, 0) << packed.err;
            payloads[i] = read_file(file);
        }
        EXPECT_TRUE(payloads[0] == payloads[1]);
        // "QZV", the frame's magic, then a checksum, no size, and window log 27.
        EXPECT_EQ(payloads[0].substr(0, 9), std::string("QZV\x28\xb5\x2f\xfd\x04\x88", 9));
    }
}

// The frames of a payload, from their headers: each one's content size and
// whether it carries a checksum; empty when the bytes are not whole frames.
std::vector<std::pair<uint64_t, bool>> frames_of(const std::string &payload) {
    // Frames begin after payload_magic_size bytes and stop before the trailer; zstd sizes each
    // from its header and content, and bytes that are not a whole frame make the result empty.
    std::vector<std::pair<uint64_t, bool>> frames;
    size_t end = payload.size() - payload_trailer_size;
    for (size_t at = payload_magic_size; at < end;) {
        ZSTD_frameHeader header;
        size_t size = ZSTD_findFrameCompressedSize(payload.data() + at, end - at);
        // ZSTD_getFrameHeader returns 0 only when a whole header was read; a positive count of
        // missing bytes is a failure here too.
        if (ZSTD_isError(size) || ZSTD_getFrameHeader(&header, payload.data() + at, size) != 0) {
            return {};
        }
        // frameContentSize is zstd's unknown-size value when a frame states no size; checksumFlag
        // tells whether a content checksum ends it.
        frames.push_back({header.frameContentSize, header.checksumFlag != 0});
        at += size;
    }
    return frames;
}

// --frame-size: frames of that many stream bytes, each stating its size with a
// checksum, the same bytes for every thread count, at the level asked for; the
// zstd tool decodes them to the same record stream as the one frame; --list and
// --extract read them.
TEST_F(PackerTest, FramesAreTheSameStreamForZstdAndForEveryThreadCount) {
    std::string app = work + "/app";
    mkdir(app.c_str(), 0700);
    // 3 << 20 is 3 MiB; with data.bin's 300000 bytes the files hold 3145728 + 300000 = 3445728
    // bytes, the total the listing below must show.
    write_file(app + "/main.so", mixed_bytes(3 << 20, 4));
    write_file(app + "/data.bin", mixed_bytes(300000, 5));
    // Packs app with the given options into work/name and returns the payload's bytes; a failed
    // pack is reported and the file is still read.
    auto payload_of = [&](const std::vector<std::string> &options, const std::string &name) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(),
                         {"--main", "main.so", "--write-payload", work + "/" + name, app});
        process_end packed = pack(arguments);
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        return read_file(work + "/" + name);
    };
    std::string one = payload_of({"--level", "3"}, "one");
    EXPECT_TRUE(one == payload_of({"--level", "3", "--frame-size", "0"}, "zero"))
        << "--frame-size 0 is not one frame";
    // "--frame-size 1M" and "--frame-size=1M" are the same option, and the two thread counts must
    // give the same frames.
    std::string frames = payload_of({"--level", "3", "--frame-size", "1M", "--threads", "1"}, "t1");
    EXPECT_TRUE(frames == payload_of({"--level", "3", "--frame-size=1M", "--threads", "3"}, "t3"));
    // Sizes in any unit and letter case; one frame of 1G holds what no frames hold.
    EXPECT_TRUE(frames == payload_of({"--level", "3", "--frame-size", "1024k"}, "1024k"));
    EXPECT_TRUE(frames == payload_of({"--level", "3", "--frame-size", "1m"}, "1m"));
    // A 1G frame is larger than the whole stream, so the payload is one frame.
    EXPECT_EQ(frames_of(payload_of({"--level", "3", "--frame-size", "1G"}, "1G")).size(), 1u);
    std::string faster = payload_of({"--level", "1", "--frame-size", "1M"}, "level1");
    // Level 1 compresses less, so its payload must be larger than level 3's.
    EXPECT_GT(faster.size(), frames.size()) << "--level is not honoured";

    std::vector<std::pair<uint64_t, bool>> found = frames_of(frames);
    uint64_t stream_size = 0;
    for (const auto &frame : found) {
        stream_size += frame.first;
        EXPECT_TRUE(frame.second) << "a frame without its checksum";
    }
    // The record stream is a little over 3 MiB, so frames of 1 MiB make four: three full ones and
    // one with the rest; the first and third are checked to be exactly 1 MiB.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].first, uint64_t(1) << 20);
    EXPECT_EQ(found[2].first, uint64_t(1) << 20);
    // The zstd tool reads both as one stream.
    std::string streams[2];
    for (int i = 0; i < 2; ++i) {
        const std::string &payload = i == 0 ? one : frames;
        // Only the bytes after the magic, less the packer's own overhead, go to the zstd tool.
        write_file(work + "/frames.zst",
                   payload.substr(payload_magic_size, payload.size() - payload_overhead));
        // --long=27 lets zstd decode frames whose window is 2^27 bytes.
        process_end decoded = run_process({{"zstd", "-q", "-d", "--long=27", "-f",
                                            work + "/frames.zst", "-o", work + "/stream"}});
        ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
        streams[i] = read_file(work + "/stream");
    }
    // The decoded length equals the sum of the sizes the frames stated.
    EXPECT_EQ(streams[1].size(), stream_size);
    EXPECT_TRUE(streams[0] == streams[1]) << "the frames decode to another stream";

    std::string launcher = work + "/framed";
    // --payload takes the payload as it was written, so the listing reports it so, with its size
    // and frame count.
    ASSERT_EQ(pack({"--payload", work + "/t1", "-o", launcher}).exit_code, 0);
    process_end listed = pack({"--list", launcher});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("      300000  data.bin\n2 files, 3445728 bytes\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("\nmade by: onefile-pack " ONEFILE_VERSION
                              ", a payload given as it was\npayload: " +
                              std::to_string(frames.size()) +
                              " bytes\nframes: 4 of 1048576 stream bytes\n"),
              std::string::npos)
        << listed.out;
    // --extract restores both files byte for byte from the framed launcher.
    process_end extracted = pack({"--extract", launcher, work + "/unpacked"});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    for (const char *name : {"/main.so", "/data.bin"}) {
        EXPECT_TRUE(read_file(work + "/unpacked" + name) == read_file(app + name)) << name;
    }
}

// Without --frame-size the packer cuts a large stream into frames, unless a trial
// shows frames to cost size: a stream that repeats itself beyond a frame's reach
// stays whole, and so does a small one.
TEST(FrameChoice, FramesForALargeStreamUnlessTheyLoseItsRepeats) {
    // automatic_frames_threshold is the size at which frames come into question; both large
    // streams are exactly that long.
    const uint64_t large = automatic_frames_threshold;
    std::string varied = mixed_bytes(large, 31);
    std::string repeated = varied.substr(0, large / 2);
    repeated += repeated; // each byte again half the stream later
    const struct {
        const char *trace;
        std::string stream;
        uint64_t frame_size;
    } cases[] = {
        {"small", varied.substr(0, 1 << 20), 0},
        {"large", varied, automatic_frame_size},
        {"large, repeated far back", repeated, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        // make_source is a factory: each call returns a fresh source whose own given flag hands
        // out the whole stream once and then reports the end, so choose_frame_size can read the
        // stream again from its start for a trial.
        auto make_source = [&c]() -> stream_source {
            return [&c, given = false](std::string_view &piece, std::string &) mutable {
                if (given) {
                    return source_step::end;
                }
                given = true;
                piece = c.stream;
                return source_step::piece;
            };
        };
        compression_settings settings;
        // Two threads, as a packer on a machine of two cores would use.
        settings.threads = 2;
        // Starts at 1, so an expected 0 proves the function wrote its choice.
        uint64_t frame_size = 1;
        std::string error;
        ASSERT_TRUE(choose_frame_size(make_source, c.stream.size(), settings, frame_size, error))
            << error;
        EXPECT_EQ(frame_size, c.frame_size);
    }
}

// Payloads whose names would leave the directory they are unpacked into: the
// launcher built around each lists fine, and unpacks nothing at all.
TEST_F(PackerTest, ExtractRefusesNamesThatLeaveTheDirectory) {
    // Each payload holds a harmless record before the bad one, so a refusal shows that the names
    // are checked before anything is written.
    const struct {
        const char *trace;
        std::u16string name;
        const char *shown; // the name in the error line
    } cases[] = {
        {"parent", u"..\\x", "..\\x"},
        {"parent further down", u"a\\..\\..\\x", "a\\..\\..\\x"},
        {"parent with forward slashes", u"a/../../x", "a/../../x"},
        {"absolute", u"\\x", "\\x"},
        {"absolute with a forward slash", u"/x", "/x"},
        {"drive", u"C:\\x", "C:\\x"},
        {"drive-relative", u"C:x", "C:x"},
        {"empty component", u"a\\\\x", "a\\\\x"},
    };
    int row_number = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.trace);
        std::string base = work + "/case" + std::to_string(++row_number);
        mkdir(base.c_str(), 0700);
        std::vector<payload_record> records(2);
        records[0].name = u"first.txt";
        records[0].data = "harmless\n";
        records[1].name = row.name;
        records[1].data = "escaped\n";
        // The payload is built from records directly, so names the packer would never produce from
        // a folder can be tested.
        write_file(base + "/payload", make_payload(encode_record_stream(records)));
        std::string launcher = base + "/launcher";
        // Linking a launcher around a given payload does not check its names, so each case gets a
        // launcher.
        process_end linked = pack({"--payload", base + "/payload", "-o", launcher});
        ASSERT_EQ(linked.exit_code, 0) << linked.err;

        // A native launcher's list shows the path the name would make there.
        process_end listed = pack({"--list", launcher});
        std::string as_path = row.shown;
        std::replace(as_path.begin(), as_path.end(), '\\', '/');
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        // 17 bytes is "harmless\n" (9) plus "escaped\n" (8).
        EXPECT_NE(listed.out.find("  " + as_path + "\n2 files, 17 bytes\n"), std::string::npos)
            << listed.out;

        std::string into = base + "/into";
        process_end extracted = pack({"--extract", launcher, into});
        EXPECT_EQ(extracted.exit_code, 1);
        EXPECT_TRUE(one_line(extracted.err)) << extracted.err;
        // rfind(text, 0) == 0 tests that err starts with text.
        EXPECT_EQ(extracted.err.rfind(
                      "onefile-pack: " + launcher + ": the record \"" + row.shown + "\"", 0),
                  0u)
            << extracted.err;
        EXPECT_NE(extracted.err.find("nothing was unpacked"), std::string::npos) << extracted.err;
        // Nothing is made, not even the destination folder.
        EXPECT_FALSE(exists(into)) << "the directory was made";
        // base/x is where a name such as "..\\x" would land from base/into.
        EXPECT_FALSE(exists(base + "/x"));
    }
}

TEST_F(PackerTest, ExtractNeverWritesThroughALinkInsideTheDirectory) {
    std::string app = make_app("app", ".so");
    std::string launcher = work + "/tool";
    ASSERT_EQ(pack({"--main", "app_main.so", "-o", launcher, app}).exit_code, 0);
    std::string outside = work + "/outside";
    mkdir(outside.c_str(), 0700);
    write_file(outside + "/kept.txt", "not to be changed\n");
    const struct {
        const char *trace;
        int (*make)(const char *target, const char *link);
        std::string target, link; // below outside; below the directory
        std::string problem;
    } cases[] = {
        {"a directory link", symlink, outside, "data",
         "is a symbolic link, which --extract never writes through"},
        {"a file link", symlink, outside + "/kept.txt", "data/notes.txt",
         "is a symbolic link, which --extract never writes through"},
        {"a hard link", link, outside + "/kept.txt", "data/notes.txt",
         "is a hard link, a file with other names, which --extract never writes through"},
        // Opening it to write would wait for a reader for ever.
        {"a FIFO", [](const char *, const char *path) { return mkfifo(path, 0600); }, "",
         "data/notes.txt", "is in the way (not a plain file)"},
        // The directory named on the command line, which another user may have
        // placed in a folder open to all.
        {"the directory itself a link", symlink, outside, "",
         "is a symbolic link, which --extract never writes through"},
        {"the directory itself a link, named with a slash after it", symlink, outside, "/",
         "is a symbolic link, which --extract never writes through"},
    };
    int row_number = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.trace);
        std::string into = work + "/into" + std::to_string(++row_number);
        // An empty link or "/" means the destination itself is the symbolic link, so no folder is
        // made for it.
        bool into_is_link = row.link.empty() || row.link == "/";
        if (!into_is_link) {
            mkdir(into.c_str(), 0700);
        }
        // The "data" row puts its link where the data folder would be, so that folder is made only
        // for the other rows.
        if (!into_is_link && row.link != "data") {
            mkdir((into + "/data").c_str(), 0700);
        }
        std::string at = into_is_link ? into : into + "/" + row.link;
        // make is called as make(target, at): symlink and link take the existing target first and
        // the new name second; the FIFO row ignores the target.
        ASSERT_EQ(row.make(row.target.c_str(), at.c_str()), 0);
        // The last row names the destination with a trailing slash, which makes path resolution
        // follow the link.
        std::string named = into + (row.link == "/" ? "/" : "");
        process_options options = {{ONEFILE_PACKER, "--extract", launcher, named}, {}, "", ""};
        // A deadline ends the packer if it blocks, as it would opening the FIFO to write, instead
        // of hanging the test.
        options.deadline_seconds = 60;
        process_end extracted = run_process(options);
        EXPECT_EQ(extracted.exit_code, 1);
        EXPECT_EQ(extracted.err,
                  "onefile-pack: " + (into_is_link ? named : at) + ": " + row.problem + "\n");
        EXPECT_EQ(file_list(outside), "./kept.txt\n");
        EXPECT_EQ(read_file(outside + "/kept.txt"), "not to be changed\n");
    }
}

TEST_F(PackerTest, FilesBelowAHeldFolderStayThereWhenAFolderOnTheWayIsSwapped) {
    std::string outside = work + "/outside", into = work + "/into";
    mkdir(outside.c_str(), 0700);
    write_file(outside + "/kept.txt", "not to be changed\n");
    // hold_folder makes or opens into and keeps it for create_file_below, which creates paths
    // below the held folder; null means it failed, with errno set.
    held_folder *folder = hold_folder(into);
    ASSERT_NE(folder, nullptr) << strerror(errno);
    std::string failed;
    // Folders on the way that do not exist yet, here data, are made by create_file_below.
    FILE *first = create_file_below(folder, "data/one.txt", failed);
    ASSERT_NE(first, nullptr) << strerror(errno);
    fclose(first);

    // A folder below it swapped for a link to elsewhere after it was made.
    ASSERT_EQ(rename((into + "/data").c_str(), (into + "/data.moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (into + "/data").c_str()), 0);
    errno = 0;
    EXPECT_EQ(create_file_below(folder, "data/kept.txt", failed), nullptr);
    // ELOOP is what the kernel reports when a path step that must not be a symbolic link is one;
    // failed names the step that stopped it.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(failed, "data");

    // The held folder itself swapped: the files go where it went.
    ASSERT_EQ(rename(into.c_str(), (into + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), into.c_str()), 0);
    FILE *moved = create_file_below(folder, "kept.txt", failed);
    ASSERT_NE(moved, nullptr) << strerror(errno);
    fputs("written\n", moved);
    fclose(moved);
    // release_folder ends the hold; the file written is then read back where the folder was moved.
    release_folder(folder);
    EXPECT_EQ(read_file(into + ".moved/kept.txt"), "written\n");
    // outside still holds only its own file, unchanged.
    EXPECT_EQ(file_list(outside), "./kept.txt\n");
    EXPECT_EQ(read_file(outside + "/kept.txt"), "not to be changed\n");
}

// Main libraries that a launcher could not load or call.
struct main_library_case {
    const char *trace;
    const char *target;
    std::string library; // its bytes
    const char *name;    // its name in the application
    std::string problem; // what the line says after the path
};

const std::string native_needs = "; a native launcher needs an ELF shared library for x86-64";
const std::string windows_needs = "; a windows launcher needs a 64-bit Windows DLL";

class PackerCheckTest : public PackerTest {
  protected:
    // Each is refused with one line naming it, exit 1, and no launcher.
    void expect_refused(const std::vector<main_library_case> &cases) {
        for (const auto &row : cases) {
            SCOPED_TRACE(row.trace);
            // Each row gets its own application folder named after its trace.
            std::string app = work + "/" + row.trace;
            std::string main = app + "/" + row.name;
            // The parent is made first, since a name such as "data/config.txt" lies in a
            // subfolder.
            run_process({{"mkdir", "-p", main.substr(0, main.rfind('/'))}, {}, "", ""});
            write_file(main, row.library);
            // Every row writes to the same output name, which must never come to exist.
            std::string out = work + "/refused";
            process_end result = pack({"--target", row.target, "--main", row.name, "-o", out, app});
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, "onefile-pack: " + main + ": " + row.problem + "\n");
            EXPECT_FALSE(exists(out));
        }
    }

    static std::string library(const char *name, const char *suffix) {
        return read_file(test_library(name, suffix));
    }

    // The library's bytes with another machine code in its file header: ELF's
    // e_machine, or the Machine field after a PE signature.
    static std::string for_machine(std::string bytes, uint16_t machine) {
        // A file starting "MZ" is taken as PE, whose machine field lies four bytes past the
        // signature offset stored at 0x3C; otherwise it is ELF, whose e_machine is at offset 18.
        // The value goes in low byte first.
        size_t at = bytes.compare(0, 2, "MZ") == 0 ? le32(bytes, 0x3C) + 4 : 18;
        bytes[at] = static_cast<char>(machine & 0xFF);
        bytes[at + 1] = static_cast<char>(machine >> 8);
        return bytes;
    }
};

TEST_F(PackerCheckTest, NativeMainLibrariesThatCannotRunAreRefused) {
    // Each row pairs a library that cannot serve as main with the exact line the packer must print
    // for it; the last rows cross target or machine.
    expect_refused({
        {"no run_code", "native", library("no_entry", ".so"), "main.so",
         "exports no run_code: export extern \"C\" int run_code(int, wchar_t **, const "
         "wchar_t *)"},
        {"hidden", "native", library("hidden_entry", ".so"), "main.so",
         "exports no run_code: run_code is there but hidden: give it default visibility"},
        {"C++ linkage", "native", library("misdeclared_entry", ".so"), "main.so",
         "exports no run_code: run_code has C++ linkage: declare it extern \"C\""},
        {"a text file", "native", "key=value\n", "data/config.txt",
         "is not a library" + native_needs},
        {"empty", "native", "", "main.so", "is empty, not a library" + native_needs},
        {"a Linux library for windows", "windows", library("probe", ".so"), "main.so",
         "is an ELF (Linux) library" + windows_needs},
        {"AArch64", "native", for_machine(library("probe", ".so"), 183), "main.so",
         "is built for AArch64" + native_needs},
    });
}

TEST_F(PackerCheckTest, WindowsMainLibrariesThatCannotRunAreRefused) {
    if (!exists(test_library("probe", ".dll"))) {
        GTEST_SKIP() << "the windows test applications are not built";
    }
    std::string dll = library("probe", ".dll");
    // The 32-bit and AArch64 rows are copies of the probe DLL with only the machine field changed.
    expect_refused({
        {"no run_code", "windows", library("no_entry", ".dll"), "main.dll",
         "exports no run_code: export extern \"C\" int run_code(int, wchar_t **, const "
         "wchar_t *)"},
        {"not exported", "windows", library("hidden_entry", ".dll"), "main.dll",
         "exports no run_code: export extern \"C\" int run_code(int, wchar_t **, const "
         "wchar_t *)"},
        {"C++ linkage", "windows", library("misdeclared_entry", ".dll"), "main.dll",
         "exports no run_code: run_code has C++ linkage: declare it extern \"C\""},
        {"32-bit", "windows", for_machine(dll, 0x14C), "main.dll",
         "is built for 32-bit x86" + windows_needs},
        // The machine PE headers call ARM64, named as for ELF.
        {"AArch64", "windows", for_machine(dll, 0xAA64), "main.dll",
         "is built for AArch64" + windows_needs},
        {"a Windows DLL for native", "native", dll, "main.dll",
         "is a Windows DLL" + native_needs + " (or give --target windows)"},
    });
}

// What the application needs and does not carry is told, and packed anyway
// unless --strict is given.
TEST_F(PackerCheckTest, MissingDependenciesAreWarnedAndStrictRefusesThem) {
    std::string decoy_dir = work + "/decoy";
    // Runs for the native test applications and, when they were built, the windows ones.
    for (const char *suffix : {".so", ".dll"}) {
        if (!exists(test_library("uses_decoy", suffix))) {
            continue; // the windows test applications are not built
        }
        SCOPED_TRACE(suffix);
        const char *target = std::string(suffix) == ".dll" ? "windows" : "native";
        std::string app = work + "/needs" + suffix, main = std::string("uses_decoy") + suffix;
        std::string decoy = std::string("decoy") + suffix;
        mkdir(app.c_str(), 0700);
        write_file(app + "/" + main, library("uses_decoy", suffix));
        std::string out = work + "/out" + suffix;
        // -q does not silence the warning: standard error must be exactly the warning line.
        std::vector<std::string> arguments = {"-q", "--target", target, "--main",
                                              main, "-o",       out,    app};
        std::string culprit = app + "/" + main + ": needs " + decoy;
        process_end warned = pack(arguments);
        EXPECT_EQ(warned.exit_code, 0);
        EXPECT_EQ(warned.err, "onefile-pack: warning: " + culprit +
                                  ", which is neither in the application nor part of a " +
                                  (std::string(target) == "windows" ? "Windows" : "base Linux") +
                                  " system; give its folder with --library-path DIR "
                                  "(add_onefile_launcher: LIBRARY_PATH dir)\n");
        EXPECT_TRUE(exists(out));
        // The launcher is removed, so the --strict run below is seen to write none.
        unlink(out.c_str());

        // --strict turns the same warning into a refusal: exit 1 and no output written.
        arguments.insert(arguments.begin(), "--strict");
        process_end strict = pack(arguments);
        EXPECT_EQ(strict.exit_code, 1);
        EXPECT_NE(strict.err.find("--strict: 1 of the above, nothing written"), std::string::npos)
            << strict.err;
        EXPECT_FALSE(exists(out));

        // In a folder where the loader does not look, it is still missing.
        mkdir((app + "/lib").c_str(), 0700);
        // A copy under lib/ is not where the loader looks, so --strict still refuses and now says
        // where the library lies.
        write_file(app + "/lib/" + decoy, library("decoy", suffix));
        process_end astray = pack(arguments);
        EXPECT_EQ(astray.exit_code, 1);
        // --strict tells it as an error line.
        EXPECT_NE(astray.err.find("onefile-pack: " + culprit +
                                  ", which lies in the application but not where the "
                                  "loader looks for it"),
                  std::string::npos)
            << astray.err;

        // Beside it, all is well.
        write_file(app + "/" + decoy, library("decoy", suffix));
        // Beside the main library the import is found, so even --strict prints nothing.
        process_end found = pack(arguments);
        EXPECT_EQ(found.exit_code, 0);
        EXPECT_EQ(found.err, "");
        EXPECT_TRUE(exists(out));
    }
}

// A library the application imports and lacks is fetched from --library-path, named,
// and packed where the loader looks; --no-collect leaves it to the warning.
TEST_F(PackerCheckTest, LibrariesTheApplicationLacksAreFetchedAndNamed) {
    for (const char *suffix : {".so", ".dll"}) {
        if (!exists(test_library("uses_decoy", suffix))) {
            continue; // the windows test applications are not built
        }
        SCOPED_TRACE(suffix);
        bool windows = std::string(suffix) == ".dll";
        std::string app = work + "/fetch" + suffix, main = std::string("uses_decoy") + suffix;
        std::string decoy = std::string("decoy") + suffix;
        // The test build's folder, which holds the decoy library, is given as --library-path.
        std::string folder = windows ? ONEFILE_WINDOWS_APPS : ONEFILE_NATIVE_APPS;
        mkdir(app.c_str(), 0700);
        write_file(app + "/" + main, library("uses_decoy", suffix));
        std::string out = work + "/fetched" + (windows ? ".exe" : "");
        std::vector<std::string> arguments = {"--strict",
                                              "--target",
                                              windows ? "windows" : "native",
                                              "--library-path",
                                              folder,
                                              "--main",
                                              main,
                                              "-o",
                                              out,
                                              app};
        process_end fetched = pack(arguments);
        EXPECT_EQ(fetched.exit_code, 0) << fetched.err;
        // The first line of standard error tells which library was added and from which file.
        EXPECT_EQ(fetched.err.rfind(
                      "onefile-pack: added " + decoy + " from " + folder + "/" + decoy + "\n", 0),
                  0u)
            << fetched.err;
        process_end listing = pack({"--list", out});
        // The fetched library is packed at the top, beside the main library, making two records.
        EXPECT_NE(listing.out.find("  " + decoy + "\n2 files, "), std::string::npos) << listing.out;
        // The packed copy goes into the launcher alone; the folder being packed is not changed.
        EXPECT_FALSE(exists(app + "/" + decoy)); // the application directory is left as it was

        // --no-collect stops --library-path from supplying the import; with --strict still given,
        // the missing import fails the run.
        arguments.insert(arguments.begin(), "--no-collect");
        process_end alone = pack(arguments);
        EXPECT_EQ(alone.exit_code, 1);
        EXPECT_NE(alone.err.find(": needs " + decoy + ", which is neither"), std::string::npos)
            << alone.err;
    }
}

TEST_F(PackerCheckTest, ARunPathOutsideTheApplicationIsWarned) {
    std::string app = work + "/app";
    mkdir(app.c_str(), 0700);
    mkdir((app + "/plugins").c_str(), 0700);
    write_file(app + "/main.so", library("probe", ".so"));
    write_file(app + "/plugins/extra.so", library("outside_run_path", ".so"));
    // -q keeps the warning: the pack succeeds with only that line on standard error.
    process_end result = pack({"-q", "--main", "main.so", "-o", work + "/tool", app});
    EXPECT_EQ(result.exit_code, 0);
    // Its $ORIGIN entry is fine; the build folder's is not.
    EXPECT_EQ(result.err, "onefile-pack: warning: " + app + "/plugins/extra.so: run path " +
                              ONEFILE_NATIVE_APPS +
                              " leads outside the application; use $ORIGIN\n");
}

TEST_F(PackerTest, TargetDirectorySpecsThatCannotExpandAreRefused) {
    std::string app = make_app("app", ".so");
    std::string out = work + "/spec-tool";
    const struct {
        const char *spec;
        const char *fault;
    } cases[] = {
        {"", "the spec is empty"},
        {"{TEMP}/x_{PID", "a \"{\" without its \"}\""},
        {"{TEMP}/x_PID}", "a \"}\" without its \"{\""},
        {"{TEMP}/{x_{PID}}", "a \"{\" inside a reference"},
        {"{TEMP}/x_{}", "an empty reference \"{}\""},
        {"{TEMP}/x_{USER}", "an unknown variable {USER}; the variables are TEMP, PROGRAM, "
                            "PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, COMPANY, PRODUCT, "
                            "VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME"},
        {"{TEMPDIR}/x", "an unknown variable {TEMPDIR}; the variables are TEMP, PROGRAM, "
                        "PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, COMPANY, PRODUCT, "
                        "VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME"},
        {"{TEMP }/x", "an unknown variable {TEMP }; the variables are TEMP, PROGRAM, "
                      "PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, COMPANY, PRODUCT, "
                      "VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME"},
        // Taken from whatever folder a run starts in, as a literal or a text's value.
        {"x_{PID}", "a relative path, which each run would take from the folder it is started "
                    "in; begin with {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} or an absolute "
                    "folder (/)"},
        {"{PRODUCT}/{PID}", "a relative path, which each run would take from the folder it is "
                            "started in; begin with {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} "
                            "or an absolute folder (/)"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.spec);
        // Each spec is refused alike whether an application is packed or a payload is linked, with
        // the same line naming only the spec.
        for (const char *mode : {"--main", "--payload"}) {
            std::vector<std::string> arguments = {"--target-dir", row.spec, "-o", out};
            if (std::string(mode) == "--main") {
                arguments.insert(arguments.end(), {"--main", "app_main.so", app});
            } else {
                arguments.insert(arguments.end(), {"--payload", app + "/data/notes.txt"});
            }
            process_end refused = pack(arguments);
            EXPECT_EQ(refused.exit_code, 1) << mode;
            EXPECT_EQ(refused.err, "onefile-pack: --target-dir '" + std::string(row.spec) +
                                       "': " + row.fault + "\n");
            EXPECT_FALSE(exists(out));
        }
    }
    // A windows launcher's absolute folders begin with a drive or "\\"; "/" is relative there.
    for (const char *spec :
         {"C:\\runs\\{PID}", "c:/runs/{PID}", "\\\\server\\runs\\{PID}", "/runs"}) {
        // The drive and UNC forms pack with exit 0 for a windows launcher; "/runs" starts with
        // '/', which it takes as relative, so exit 1.
        SCOPED_TRACE(spec);
        process_end result = pack({"-q", "--target", "windows", "--target-dir", spec, "--payload",
                                   app + "/data/notes.txt", "-o", out + ".exe"});
        EXPECT_EQ(result.exit_code, spec[0] == '/' ? 1 : 0) << result.err;
    }
    // Every variable the launcher knows is taken, in any letter case.
    process_end taken =
        pack({"-q", "--target-dir",
              "{temp}/{PROGRAM}{PROGRAM_BASE}{PROGRAM_DIR}{PID}{HOME}{CACHE_DIR}{COMPANY}"
              "{PRODUCT}{VERSION}{FILE_VERSION}{PRODUCT_VERSION}{RANDOM}{TIME_US}{Time}",
              "--main", "app_main.so", "-o", out, app});
    // {temp} and {Time} in lower or mixed case are taken as TEMP and TIME.
    EXPECT_EQ(taken.exit_code, 0) << taken.err;
}

TEST_F(PackerTest, ACacheIsKeyedByItsPayloadInAFolderThatEveryRunNamesAlike) {
    std::string app = make_app("app", ".so");
    std::string out = work + "/cached";
    // Each spec holds {PID}, {random}, {TIME_US} or {Time}, whose value differs between runs, so a
    // cache folder built from it would never be named alike twice.
    for (const char *spec :
         {"{CACHE_DIR}/x_{PID}", "{HOME}/{random}", "/tmp/{TIME_US}", "{TEMP}/{Time}/y"}) {
        SCOPED_TRACE(spec);
        process_end refused =
            pack({"--cache", "--target-dir", spec, "--main", "app_main.so", "-o", out, app});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.err, "onefile-pack: --target-dir '" + std::string(spec) +
                                   "': a run-unique variable in the folder of a cache\n");
        EXPECT_FALSE(exists(out));
    }
    // The key names the payload: the same files give the same key, another file another.
    auto key_of = [&](const std::string &launcher) {
        // Takes the text after "\ncache: " (eight characters) up to the next line end, or "" when
        // the listing has no such line.
        std::string listing = pack({"--list", launcher}).out;
        size_t at = listing.find("\ncache: ");
        return at == std::string::npos
                   ? std::string()
                   : listing.substr(at + 8, listing.find('\n', at + 1) - at - 8);
    };
    ASSERT_EQ(pack({"-q", "--cache", "--target-dir", "{CACHE_DIR}/{Product}", "--main",
                    "app_main.so", "-o", out, app})
                  .exit_code,
              0);
    std::string key = key_of(out);
    // The key is 32 lowercase hex digits.
    EXPECT_EQ(key.size(), 32u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // A launcher with no --target-dir gets the same key, so the key depends on the payload and not
    // on the folder's spec.
    ASSERT_EQ(pack({"-q", "--cache", "--main", "app_main.so", "-o", out + "2", app}).exit_code, 0);
    EXPECT_EQ(key_of(out + "2"), key);
    // One more file changes the payload, and so the key.
    write_file(app + "/data/more.txt", "more\n");
    ASSERT_EQ(pack({"-q", "--cache", "--main", "app_main.so", "-o", out + "3", app}).exit_code, 0);
    EXPECT_NE(key_of(out + "3"), key);
    // Without --cache the listing shows "(none)".
    ASSERT_EQ(pack({"-q", "--main", "app_main.so", "-o", out + "4", app}).exit_code, 0);
    EXPECT_EQ(key_of(out + "4"), "(none)");

    // The marker's name at the top of the directory is the launcher's own.
    write_file(app + "/.OneFile-Cache", "the application's\n");
    process_end clash = pack({"--cache", "--main", "app_main.so", "-o", out + "5", app});
    EXPECT_EQ(clash.exit_code, 1);
    // The application's ".OneFile-Cache" differs only in letter case from the marker name the
    // error gives, and still counts as a clash; without --cache the same application packs.
    EXPECT_NE(clash.err.find("--cache keeps its marker in .onefile-cache"), std::string::npos)
        << clash.err;
    EXPECT_EQ(pack({"-q", "--main", "app_main.so", "-o", out + "5", app}).exit_code, 0);
}

TEST_F(PackerTest, NamesWindowsCannotHoldAreRefusedForAWindowsLauncher) {
    const struct {
        const char *name;
        const char *problem;
    } cases[] = {
        {"CON", "names a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
        {"data/nul.txt", "names a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
        {"Com1.log", "names a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
        {"lpt9", "names a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
        {"notes.", "ends with a dot or a space, which Windows drops"},
        {"dir /x.txt", "ends with a dot or a space, which Windows drops"},
        {"a<b", "has a '<', which Windows does not allow in a name"},
        {"a>b", "has a '>', which Windows does not allow in a name"},
        {"a\"b", "has a '\"', which Windows does not allow in a name"},
        {"a|b", "has a '|', which Windows does not allow in a name"},
        {"a?b", "has a '?', which Windows does not allow in a name"},
        {"a*b", "has a '*', which Windows does not allow in a name"},
        {"tab\there", "has a control character, which Windows does not allow in a name"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // make_app reuses work/names, which each pass removes at its end, so each row's
        // application holds only its own bad name.
        std::string app = make_app("names", ".so");
        std::string file = app + "/" + row.name;
        // Parent folders first, for names with a folder such as "data/nul.txt" and "dir /x.txt".
        run_process({{"mkdir", "-p", file.substr(0, file.rfind('/'))}, {}, "", ""});
        write_file(file, "x\n");
        std::string out = work + "/names.exe";
        process_end refused =
            pack({"--target", "windows", "--main", "app_main.so", "-o", out, app});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.err, "onefile-pack: " + file + ": name " + row.problem + "\n");
        EXPECT_FALSE(exists(out));
        // Where they are ordinary names, they pack.
        process_end native =
            pack({"-q", "--main", "app_main.so", "-o", work + "/native-names", app});
        // The native target accepts every one of these names.
        EXPECT_EQ(native.exit_code, 0) << native.err;
        run_process({{"rm", "-rf", app, work + "/native-names"}, {}, "", ""});
    }
    // Every such name is told in one run, a line each.
    std::string all = make_app("all-names", ".so");
    // expected is built from the table below, one name per row.
    std::string expected;
    for (const auto &row : cases) {
        std::string file = all + "/" + row.name;
        run_process({{"mkdir", "-p", file.substr(0, file.rfind('/'))}, {}, "", ""});
        write_file(file, "x\n");
    }
    process_end every =
        pack({"--target", "windows", "--main", "app_main.so", "-o", work + "/all.exe", all});
    EXPECT_EQ(every.exit_code, 1);
    for (const auto &row : cases) {
        EXPECT_NE(every.err.find("onefile-pack: " + all + "/" + row.name + ": name " + row.problem +
                                 "\n"),
                  std::string::npos)
            << row.name;
    }
    // Thirteen rows, thirteen lines: each bad name gets exactly one line and nothing else is
    // printed.
    EXPECT_EQ(std::count(every.err.begin(), every.err.end(), '\n'), std::size(cases)) << every.err;
    // Two names alike but for letter case would be one file there.
    std::string app = make_app("cases", ".so");
    // NOTES.txt beside make_app's notes.txt; the error names notes.txt first and NOTES.txt as the
    // other.
    write_file(app + "/data/NOTES.txt", "shouting\n");
    process_end alike =
        pack({"--target", "windows", "--main", "app_main.so", "-o", work + "/cases.exe", app});
    EXPECT_EQ(alike.exit_code, 1);
    EXPECT_EQ(alike.err, "onefile-pack: " + app +
                             "/data/notes.txt: name differs only in letter "
                             "case from " +
                             app +
                             "/data/NOTES.txt, which Windows takes for the same "
                             "file\n");
}

TEST_F(PackerTest, WhatIsLeftOutIsToldAndTheOutputIsNeverPacked) {
    std::string app = work + "/app";
    // mkdir -p also makes "empty", which stays empty, and build/deep.
    run_process({{"mkdir", "-p", app + "/sub", app + "/empty", app + "/build/deep"}, {}, "", ""});
    write_file(app + "/main.so", read_file(test_library("probe", ".so")));
    write_file(app + "/sub/a.txt", "a\n");
    write_file(app + "/sub/a.pdb", "symbols\n");
    write_file(app + "/build/deep/b.o", "object\n");
    ASSERT_EQ(mkfifo((app + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("sub", (app + "/shortcut").c_str()), 0);
    // The output lies inside the very folder being packed.
    std::string out = app + "/tool";
    // "*.pdb" leaves out sub/a.pdb and "build" the whole build tree.
    std::vector<std::string> arguments = {"-q",     "--exclude", "*.pdb", "--exclude", "build",
                                          "--main", "main.so",   "-o",    out,         app};
    std::string size = std::to_string(read_file(app + "/main.so").size());
    // Only main.so and sub/a.txt remain: a.pdb and build are excluded, the empty folder and the
    // FIFO cannot be carried, and the link to sub adds no second copy of a.txt. main.so's size is
    // right-aligned in twelve columns.
    std::string listed = std::string(12 - size.size(), ' ') + size +
                         "  main.so\n"
                         "           2  sub/a.txt\n"
                         "2 files, " +
                         std::to_string(std::stoul(size) + 2) + " bytes\n";
    std::string told = "onefile-pack: warning: " + app +
                       "/empty: an empty directory, which a "
                       "payload cannot carry\n"
                       "onefile-pack: warning: " +
                       app +
                       "/pipe: neither a file nor a directory (a FIFO, a "
                       "socket or a device), which a payload cannot carry\n"
                       "onefile-pack: warning: " +
                       app +
                       "/shortcut: a symbolic link to a "
                       "directory, which is packed where it really lies\n";
    std::vector<std::string> dry = arguments;
    dry.insert(dry.begin(), "--dry-run");
    // --dry-run prints the list on standard output and the warnings on standard error, and writes
    // no launcher.
    process_end shown = pack(dry);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.out, listed);
    // The directory is read in no particular order.
    std::vector<std::string> lines;
    std::stringstream err(shown.err);
    for (std::string line; std::getline(err, line);) {
        lines.push_back(line + "\n");
    }
    // Sorted, the three warnings follow their paths' byte order (empty, pipe, shortcut), which is
    // the order of told.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::accumulate(lines.begin(), lines.end(), std::string()), told);
    EXPECT_FALSE(exists(out));

    // Packed twice into the application directory: the first launcher is not
    // part of the second.
    for (int round = 0; round < 2; ++round) {
        // In the second round the first launcher lies in app already; the listing must still show
        // the same two records.
        ASSERT_EQ(pack(arguments).exit_code, 0);
        process_end listing = pack({"--list", out});
        EXPECT_NE(listing.out.find(listed), std::string::npos) << listing.out;
    }
}

// A refusal: the packer's one line names the culprit and says what is wrong, and
// nothing is written.
struct refusal {
    const char *trace;
    std::vector<std::string> prefix; // a program the packer runs under
    std::vector<std::string> arguments;
    std::string culprit;
    std::string what;
};

class PackerRefusalTest : public PackerTest {
  protected:
    void SetUp() override {
        PackerTest::SetUp();
        app = make_app("app", ".so");
        out_dir = work + "/out";
        mkdir(out_dir.c_str(), 0700);
        out = out_dir + "/tool";
    }

    // Each row must end with exit 1 and one line starting "onefile-pack: " that has the culprit
    // followed by a colon and the expected phrase, nothing on standard output, and neither the
    // output, its ".partial" file nor work/into left behind.
    void expect_refused(const std::vector<refusal> &rows) {
        for (const refusal &row : rows) {
            SCOPED_TRACE(row.trace);
            std::vector<std::string> argv = row.prefix;
            // A prefix program, when given, starts the packer as its own command.
            argv.push_back(ONEFILE_PACKER);
            argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
            process_end result = run_process({argv, {}, "", ""});
            EXPECT_EQ(result.exit_code, 1) << result.err;
            EXPECT_TRUE(one_line(result.err)) << result.err;
            EXPECT_EQ(result.err.rfind("onefile-pack: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(row.culprit + ":"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(row.what), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(exists(out));
            EXPECT_FALSE(exists(out + ".partial"));
            EXPECT_FALSE(exists(work + "/into"));
        }
    }

    // The application of the windows test build, or empty where it was not built.
    std::string windows_app() {
        // make_app with ".dll" copies the windows probe library as the main library.
        return exists(test_library("probe", ".dll")) ? make_app("windows", ".dll") : "";
    }

    std::string app, out_dir, out;
};

TEST_F(PackerRefusalTest, ApplicationFilesThatCannotBePackedAreNamed) {
    std::string unreadable = make_app("unreadable", ".so");
    // Mode 0 takes every permission from the file.
    chmod((unreadable + "/data/notes.txt").c_str(), 0);
    // Root reads any file; without those capabilities it cannot.
    std::vector<std::string> unprivileged;
    // setpriv drops dac_override and dac_read_search from the bounding set and clears the
    // inheritable capabilities, so a packer started by root cannot read the file either.
    if (geteuid() == 0) {
        unprivileged = {"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                        "--inh-caps=-all"};
    }

    // A name of 1024 UTF-16 units: four directories of 250, their separators and 20 more.
    std::string long_app = make_app("long", ".so");
    // Four nested folders of 250 characters each.
    std::string long_dir = long_app;
    for (int i = 0; i < 4; ++i) {
        long_dir += "/" + std::string(250, 'd');
        mkdir(long_dir.c_str(), 0700);
    }
    write_file(long_dir + "/" + std::string(20, 'f'), "too far down\n");

    std::string linked = make_app("linked", ".so");
    write_file(work + "/outside.txt", "not part of the application\n");
    // A link inside the application to a file outside it.
    ASSERT_EQ(symlink((work + "/outside.txt").c_str(), (linked + "/data/link.txt").c_str()), 0);

    // A drive's name at the top; a colon further down, which Windows reads as a stream.
    std::string drive_app = make_app("drive", ".so");
    write_file(drive_app + "/C:", "a drive\n");
    std::string colon_app = make_app("colon", ".so");
    write_file(colon_app + "/data/a:b.txt", "a stream\n");

    expect_refused({
        {"missing main library",
         {},
         {"--main", "missing.so", "-o", out, app},
         app + "/missing.so",
         "main library not found"},
        {"unreadable file",
         unprivileged,
         {"--main", "app_main.so", "-o", out, unreadable},
         unreadable + "/data/notes.txt",
         "cannot read: Permission denied"},
        {"name over 1023 units",
         {},
         {"--main", "app_main.so", "-o", out, long_app},
         long_dir + "/" + std::string(20, 'f'),
         "is 1024 UTF-16 units long"},
        {"main name with ..",
         {},
         {"--main", "../app/app_main.so", "-o", out, linked},
         "../app/app_main.so",
         "must be a path inside"},
        {"absolute main name",
         {},
         {"--main", app + "/app_main.so", "-o", out, app},
         app + "/app_main.so",
         "must be a path inside"},
        {"main name with a drive",
         {},
         {"--main", "C:app_main.so", "-o", out, app},
         "C:app_main.so",
         "must be a path inside"},
        {"a file named like a drive",
         {},
         {"--main", "app_main.so", "-o", out, drive_app},
         drive_app + "/C:",
         "looks like a drive"},
        {"a colon for a windows launcher",
         {},
         {"--target", "windows", "--main", "app_main.so", "-o", out, colon_app},
         colon_app + "/data/a:b.txt",
         "names a drive or a stream on Windows"},
        {"symbolic link pointing outside",
         {},
         {"--main", "app_main.so", "-o", out, linked},
         linked + "/data/link.txt",
         "points outside the application directory"},
    });

    // Neither refused run changed the two applications' notes.txt; both still hold make_app's
    // text.
    EXPECT_EQ(read_file(app + "/data/notes.txt"), read_file(linked + "/data/notes.txt"));
    // One unit less is within the limit.
    run_process(
        {{"mv", long_dir + "/" + std::string(20, 'f'), long_dir + "/" + std::string(19, 'f')},
         {},
         "",
         ""});
    // Renamed to 19 characters the name is 1023 units long, and packing just the payload is enough
    // to show it is accepted.
    process_end fits = pack({"--main", "app_main.so", "--write-payload", out, long_app});
    EXPECT_EQ(fits.exit_code, 0) << fits.err;
    // A colon is an ordinary character for a native launcher.
    process_end colon = pack({"--main", "app_main.so", "--write-payload", out, colon_app});
    // The same colon that a windows target refuses.
    EXPECT_EQ(colon.exit_code, 0) << colon.err;
}

TEST_F(PackerRefusalTest, AnOutputThatCannotBeWrittenAsAskedIsNamed) {
    expect_refused({
        {"output in a missing directory",
         {},
         {"--main", "app_main.so", "-o", work + "/missing/tool", app},
         work + "/missing/tool",
         "does not exist"},
        {"payload only, in a missing directory",
         {},
         {"--main", "app_main.so", "--write-payload", work + "/missing/payload", app},
         work + "/missing/payload",
         "does not exist"},
        {"a native launcher named .exe",
         {},
         {"--main", "app_main.so", "-o", out_dir + "/tool.EXE", app},
         out_dir + "/tool.EXE",
         "a native launcher would not run on Windows; give --target windows"},
        {"-o naming a file of the application",
         {},
         {"--main", "app_main.so", "-o", app + "/data/notes.txt", app},
         app + "/data/notes.txt",
         "is a file of the application in " + app + ", which -o would overwrite"},
    });
}

TEST_F(PackerRefusalTest, APrebuiltImageThatIsNoLauncherImageIsNamed) {
    // A native image whose program header for the data is not reserved.
    std::string unreserved = work + "/launcher-unreserved";
    // Reads the native image and finds a fixed byte sequence in it; changing one byte of that
    // sequence gives an image the packer must reject.
    std::string image = read_file(ONEFILE_LAUNCHER_DIRECTORY "/launcher-native");
    size_t note = image.find(std::string("\x08\0\0\0\0\0\0\0\x01\0\0\0onefile\0", 20));
    ASSERT_NE(note, std::string::npos);
    image[note + 12] = 'X';
    write_file(unreserved, image);

    // The first row gives a text file as the prebuilt image, the second a path with no file, the
    // third the altered image.
    expect_refused({
        {"a prebuilt image that is no launcher image",
         {},
         {"--launcher", app + "/data/notes.txt", "--main", "app_main.so", "-o", out, app},
         app + "/data/notes.txt",
         "no prebuilt native launcher image"},
        {"a missing prebuilt image",
         {},
         {"--launcher", work + "/nothing", "--main", "app_main.so", "-o", out, app},
         work + "/nothing",
         "(the prebuilt native launcher)"},
        {"a prebuilt image without the reserved program header",
         {},
         {"--launcher", unreserved, "--main", "app_main.so", "-o", out, app},
         unreserved,
         "no program header reserved for its data"},
    });
}

TEST_F(PackerRefusalTest, VersionTextsAWindowsLauncherCannotHoldAreNamed) {
    std::string windows = windows_app();
    if (windows.empty()) {
        GTEST_SKIP() << "the windows test applications are not built";
    }
    expect_refused({
        {"version texts longer than a version resource holds",
         {},
         {"--target", "windows", "--company", std::string(40000, 'c'), "--main", "app_main.dll",
          "-o", out, windows},
         out,
         "a version resource holds 65535 bytes"},
        {"a file version of five numbers",
         {},
         {"--target", "windows", "--file-version", "1.2.3.4.5", "--main", "app_main.dll", "-o", out,
          windows},
         "--file-version 1.2.3.4.5",
         "one to four whole numbers from 0 to 65535"},
        {"a product version number past 65535",
         {},
         {"--target", "windows", "--product-version", "1.65536", "--main", "app_main.dll", "-o",
          out, windows},
         "--product-version 1.65536",
         "one to four whole numbers from 0 to 65535"},
    });
}

TEST_F(PackerRefusalTest, ListingOrExtractingWhatIsNoLauncherNamesTheFile) {
    // A terabyte that takes no room on the disk.
    std::string sparse = work + "/sparse";
    // truncate -s 1T makes a sparse file: it claims a terabyte but stores no blocks, so --list
    // must refuse its size rather than try to read it.
    ASSERT_EQ(run_process({{"truncate", "-s", "1T", sparse}, {}, "", ""}).exit_code, 0);
    std::string damaged = work + "/damaged";
    write_file(work + "/not-a-payload", "these bytes are no payload");
    // Packing arbitrary bytes with --payload succeeds, giving a launcher whose payload lacks the
    // expected start.
    ASSERT_EQ(pack({"--payload", work + "/not-a-payload", "-o", damaged}).exit_code, 0);

    expect_refused({
        {"list of a file that is no executable",
         {},
         {"--list", app + "/data/notes.txt"},
         app + "/data/notes.txt",
         "neither an ELF nor a PE executable"},
        {"list of a missing file",
         {},
         {"--list", work + "/nothing"},
         work + "/nothing",
         "cannot read"},
        {"list of a file larger than memory",
         {},
         {"--list", sparse},
         sparse,
         "cannot read: too large to hold in memory"},
        {"extract of a launcher without a payload",
         {},
         {"--extract", damaged, work + "/into"},
         damaged,
         "does not begin with QZV"},
    });
}

// Runs the packer with its standard error on a terminal of its own, and returns
// what the terminal received.
std::string run_on_terminal(const std::vector<std::string> &arguments) {
    // posix_openpt opens a new pseudo-terminal master, and grantpt and unlockpt must succeed
    // before its slave can be opened; on failure the returned error text fails the caller's
    // checks.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return "no terminal: " + std::string(strerror(errno));
    }
    // The slave's name; it is opened below with O_NOCTTY, so it never becomes this process's
    // controlling terminal.
    std::string terminal = ptsname(master);
    // Held open here too, so that reading never sees a terminal nobody has opened.
    int held = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    std::vector<std::string> argv = {ONEFILE_PACKER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_options options = {argv};
    options.input = "";
    // The held slave becomes the packer's standard error, so the packer finds a terminal there.
    options.error_descriptor = held;
    running_process packer = start_process(options);
    std::string received;
    bool running = true;
    // Each pass drains what the master holds, waiting up to 50 ms while the packer runs; once it
    // is seen to end, one more drain without waiting collects the last output and the loop stops.
    for (;;) {
        // The child blocks once the terminal's buffer is full: read while it runs.
        struct pollfd ready = {master, POLLIN, 0};
        while (poll(&ready, 1, running ? 50 : 0) > 0 && (ready.revents & POLLIN) != 0) {
            char chunk[4096];
            // A read of 0 or an error ends the current drain.
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            received.append(chunk, static_cast<size_t>(got));
        }
        if (!running) {
            break;
        }
        // running is updated only after a drain, so output written just before the packer ended is
        // still read in the final pass.
        running = !process_has_ended(packer);
    }
    finish_process(packer);
    close(held);
    close(master);
    return received;
}

TEST_F(PackerTest, ABarOnATerminalOneLineOtherwiseNothingWhenQuiet) {
    std::string app = make_app("app", ".so");
    std::string payload = work + "/payload";
    std::vector<std::string> arguments = {"--main", "app_main.so", "--write-payload", payload, app};
    process_end plain = pack(arguments);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Off a terminal the packer prints one line: the payload, the files and bytes read, and the
    // payload's size.
    std::string summary = payload + ": packed 4 files, " + std::to_string(app_bytes(".so")) +
                          " bytes into " + std::to_string(read_file(payload).size()) + " bytes";
    EXPECT_EQ(plain.err, summary + "\n");

    std::vector<std::string> quiet_arguments = arguments;
    quiet_arguments.insert(quiet_arguments.begin(), "--quiet");
    process_end quiet = pack(quiet_arguments);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");

    // The terminal turns each line end into a carriage return and a line feed.
    std::string shown = run_on_terminal(arguments);
    // The bar is drawn first, from the line's start; "\r\033[K" then returns to the first column
    // and erases the bar before the summary, which is the last thing shown.
    EXPECT_EQ(shown.rfind("\rcompressing [", 0), 0u) << shown;
    EXPECT_NE(shown.find("\r\033[K" + summary + "\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - summary.size() - 2), summary + "\r\n") << shown;
}

TEST_F(PackerTest, HelpVersionAndUsageErrors) {
    process_end help = pack({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\nexamples:\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  onefile-pack --list "), std::string::npos) << help.out;
    process_end version = pack({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "onefile-pack " ONEFILE_VERSION "\n");

    const struct {
        std::vector<std::string> arguments;
        const char *line;
    } cases[] = {
        {{}, "nothing to do"},
        {{"--level", "0"}, "--level takes a whole number from 1 to 22, not 0"},
        {{"--threads", "0"}, "--threads takes a whole number from 1 to 64, not 0"},
        {{"--frame-size", "63K"}, "--frame-size takes a size from 64K to 1G, not 63K"},
        {{"--frame-size", "2G"}, "--frame-size takes a size from 64K to 1G, not 2G"},
        {{"--frame-size", "1025m"}, "--frame-size takes a size from 64K to 1G, not 1025m"},
        {{"--frame-size", "8MB"}, "--frame-size takes a size from 64K to 1G, not 8MB"},
        {{"--target", "beos"}, "--target takes native or windows, not beos"},
        {{"--main"}, "--main needs a value"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--list", "a", "--extract", "b", "c"}, "--extract cannot be combined with another mode"},
        {{"--main", "m.so", "app"}, "give either -o OUT or --write-payload FILE"},
        {{"--level=0"}, "--level takes a whole number from 1 to 22, not 0"},
        {{"--strict=yes"}, "--strict takes no value"},
        {{"--extract", "a", "b", "--summary"}, "--summary goes with --list"},
        {{"--frobnicate=1"}, "unknown option --frobnicate=1"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.line);
        process_end result = pack(row.arguments);
        // Exit 2 for a command line that makes no sense, and the line always ends with a pointer
        // to --help.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err,
                  std::string("onefile-pack: ") + row.line + " (see onefile-pack --help)\n");
    }
    // --option=value is --option value, also with an "=" in the value.
    std::string app = make_app("app", ".so");
    // The output name holds an "=", which "--output=" must keep as part of the value: only the
    // first "=" splits.
    std::string out = work + "/tool=1";
    process_end joined = pack({"-q", "--main=app_main.so", "--level=3", "--output=" + out, app});
    EXPECT_EQ(joined.exit_code, 0) << joined.err;
    EXPECT_TRUE(exists(out));
}

} // namespace

// The same text file is refused with exit 1 as a bad image for windows and with exit 2 as an
// option the native target does not take.
TEST_F(PackerTest, SplashImagesThatCannotBeShownAreRefused) {
    std::string app = make_app("splash", ".dll");
    std::string text = work + "/splash.txt";
    write_file(text, "no image\n");
    struct splash_case {
        const char *target;
        int exit_code; // 2: a command line that makes no sense
        std::string error;
    } cases[] = {
        {"windows", 1, text + ": not a PNG image"},
        {"native", 2,
         "--splash is for a windows launcher's progress window; give --target windows (see "
         "onefile-pack --help)"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.target);
        std::string out = work + "/splashed";
        process_end refused = pack(
            {"--target", row.target, "--main", "app_main.dll", "--splash", text, "-o", out, app});
        EXPECT_EQ(refused.exit_code, row.exit_code);
        EXPECT_EQ(refused.err, "onefile-pack: " + row.error + "\n");
        EXPECT_FALSE(exists(out));
    }
}
