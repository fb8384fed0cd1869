// Runs that fail as a user meets them: a launcher cut short on its way, a damaged
// payload, one that is not a launcher's at all, a spec the machine cannot expand,
// an application that dies of a signal. Each says why in one line, or ends as its
// application ended, and leaves nothing where it unpacks. The launchers unpack into
// a folder of the test's own (named by --target-dir), so that what a run leaves
// shows on both targets.
#include "tests/support/launcher_builds.h"
#include "tests/support/payload_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char decode_line[] = "Error, couldn't decode attached data.\n";
const char header_line[] = "Error, couldn't find attached data header.\n";

class FailedRun : public LauncherBuilds {
  protected:
    void SetUp() override {
        LauncherBuilds::SetUp();
        runs = work + "/runs";
        mkdir(runs.c_str(), 0700);
    }

    // The spec of a run-unique directory in folder, as the target names it.
    std::string spec_in(const std::string &folder) {
        return target_path(folder) + (windows() ? "\\" : "/") + "run_{PID}_{RANDOM}";
    }

    // The probe with a megabyte of data and many small files behind it, which a
    // run that fails half-way has partly written.
    std::string make_large_app() {
        std::string app = make_app("probe");
        write_file(app + "/data/big.bin", mixed_bytes(1 << 20, 3));
        mkdir((app + "/data/many").c_str(), 0700);
        for (int i = 0; i < 200; ++i) {
            write_file(app + "/data/many/f" + std::to_string(i), mixed_bytes(512, i + 5));
        }
        return app;
    }

    std::string main_library() const { return std::string("probe") + target->library_suffix; }

    // A launcher of app that unpacks into runs.
    std::string launcher_into_runs(const std::string &app, const std::string &stem) {
        std::string out = work + "/" + stem + target->exe_suffix;
        process_end packed =
            pack({"--target-dir", spec_in(runs), "--main", main_library(), "-o", out, app});
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        return out;
    }

    // A launcher that unpacks into runs, from the payload file given.
    std::string launcher_of_payload(const std::string &payload_file, const std::string &stem,
                                    const std::string &folder = "") {
        std::string out = work + "/" + stem + target->exe_suffix;
        process_end packed = pack({"--payload", payload_file, "--target-dir",
                                   spec_in(folder.empty() ? runs : folder), "-o", out});
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        return out;
    }

    std::string runs;
};

TEST_P(FailedRun, ACutShortLauncherSaysItsDataIsDamagedAndMakesNothing) {
    std::string app = make_large_app();
    std::string bytes = read_file(launcher_into_runs(app, "whole"));
    // The launcher carries its payload as the packer writes it alone; the cuts fall
    // inside it, whatever the size of the launcher's own code (an instrumented one).
    std::string payload_file = work + "/payload.bin";
    ASSERT_EQ(pack({"--main", main_library(), "--write-payload", payload_file, app}).exit_code, 0);
    std::string payload = read_file(payload_file);
    size_t start = bytes.find(payload.substr(0, 256));
    ASSERT_NE(start, std::string::npos);
    for (int percent : {50, 75, 95}) {
        SCOPED_TRACE("cut at " + std::to_string(percent) + " % of the payload");
        std::string cut = work + "/cut" + target->exe_suffix;
        write_file(cut, bytes.substr(0, start + payload.size() * percent / 100));
        chmod(cut.c_str(), 0755);
        process_end result = run(cut, {"report"});
        if (windows()) {
            // The system's loader refuses an image whose sections the file does not
            // hold: the launcher never runs, and the system says why.
            EXPECT_NE(result.exit_code, 0);
            EXPECT_EQ(field(result.out, "argc"), "") << "the application ran";
        } else {
            EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.out, decode_line);
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
    }
}

TEST_P(FailedRun, AFailedUnpackRemovesWhatItWroteBeforeItsLine) {
    std::string payload_file = work + "/payload.bin";
    ASSERT_EQ(pack({"--main", main_library(), "--write-payload", payload_file, make_large_app()})
                  .exit_code,
              0);
    std::string good = read_file(payload_file);
    // One bit in the middle of the frame, and one in its checksum, which shows only
    // once every file is written (the frame ends before the zero byte and the length).
    for (size_t at : {good.size() / 2, good.size() - 10}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(good.size()));
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        write_file(payload_file, damaged);
        process_end result = run(launcher_of_payload(payload_file, "damaged"), {"report"});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(without_carriage_returns(result.out), decode_line) << "and no report";
        EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
    }
}

// A launcher that keeps its files fails on a damaged payload as any other does, and
// the copy it was filling beside the kept directory goes before its line too.
TEST_P(FailedRun, AFailedUnpackOfAKeptCopyRemovesItBeforeItsLine) {
    std::string payload_file = work + "/payload.bin";
    ASSERT_EQ(pack({"--main", main_library(), "--write-payload", payload_file, make_large_app()})
                  .exit_code,
              0);
    std::string damaged = read_file(payload_file);
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
    write_file(payload_file, damaged);
    std::string launcher = work + "/kept" + target->exe_suffix;
    process_end packed = pack(
        {"--cache", "--payload", payload_file, "--target-dir", target_path(runs), "-o", launcher});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    process_end result = run(launcher, {"report"}, private_temp());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(without_carriage_returns(result.out), decode_line) << "and no report";
    EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
    if (!windows()) {
        // The run that falls back from the kept copy fails in TEMP, and leaves nothing there.
        EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
    }
}

// The probe's digest of bytes: FNV-1a, 64 bits, in hexadecimal.
std::string digest_of(const std::string &bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A payload of independent frames, large enough that a parent decodes them on every
// core where the target lets it: the files arrive whole, and a flip in a later frame,
// or in the last one's checksum, fails as a damaged payload and leaves nothing.
TEST_P(FailedRun, APayloadInFramesUnpacksWholeAndADamagedLaterFrameLeavesNothing) {
    std::string app = make_large_app();
    // About 10 MiB packed, past the size below which a run reads on one thread.
    std::string big = mixed_bytes(20 << 20, 12);
    write_file(app + "/data/big.bin", big);
    std::string payload_file = work + "/payload.bin";
    ASSERT_EQ(
        pack({"--frame-size", "1M", "--main", main_library(), "--write-payload", payload_file, app})
            .exit_code,
        0);
    process_end whole =
        run(launcher_of_payload(payload_file, "frames"), {"digest", "data/big.bin"});
    EXPECT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    EXPECT_EQ(field(whole.out, "digest"), digest_of(big));
    EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
    std::string good = read_file(payload_file);
    for (size_t at : {good.size() * 3 / 4, good.size() - payload_trailer_size - 2}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(good.size()));
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        write_file(payload_file, damaged);
        process_end result = run(launcher_of_payload(payload_file, "damaged"), {"digest", "x"});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(without_carriage_returns(result.out), decode_line) << "and no digest";
        EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
    }
}

TEST_P(FailedRun, APayloadThatIsNotALaunchersMakesNothingAndSaysSoFirst) {
    // A folder that is missing would be named first if anything were made.
    std::string missing = work + "/missing";
    const struct {
        const char *trace;
        std::string payload;
        std::string folder;
    } cases[] = {
        {"no magic", "XZV and more", runs},
        {"empty", "", runs},
        {"no magic, its target folder missing", "XZV and more", missing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        std::string payload_file = work + "/payload.bin";
        write_file(payload_file, c.payload);
        process_end result = run(launcher_of_payload(payload_file, "foreign", c.folder), {});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(without_carriage_returns(result.out), header_line);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
        EXPECT_FALSE(path_exists(missing));
    }
}

TEST_P(FailedRun, ASpecTooLongToExpandIsNamedInItsLine) {
    // Twenty-one components of 200 characters: more than a target path may hold.
    std::string spec = "{TEMP}";
    for (int i = 0; i < 21; ++i) {
        spec += (windows() ? "\\" : "/") + std::string(200, 'd');
    }
    std::string launcher = build_launcher("probe", "long", {"--target-dir", spec});
    process_end result = run(launcher, {"report"});
    EXPECT_EQ(result.exit_code, 2) << "ended by signal " << result.signal;
    EXPECT_FALSE(result.aborted());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(without_carriage_returns(result.err),
              "Error, couldn't runtime expand spec '" + spec + "'.\n");
}

TEST_P(FailedRun, AnApplicationThatDiesOfASignalEndsTheLauncherByIt) {
    if (windows()) {
        GTEST_SKIP() << "a Windows process leaves an exit code, which the launcher passes on";
    }
    std::string launcher = launcher_into_runs(make_app("probe"), "dies");
    for (int signal_number : {SIGABRT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        process_end result = run(launcher, {"die", std::to_string(signal_number)});
        EXPECT_EQ(result.signal, signal_number) << "exit code " << result.exit_code;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
    }
}

TEST_P(FailedRun, AClosedStandardStreamStaysClosedForTheApplication) {
    if (windows()) {
        GTEST_SKIP() << "Windows hands standard handles, not the lowest free numbers";
    }
    std::string launcher = launcher_into_runs(make_app("probe"), "streams");
    // The application's open descriptors: the standard streams it was given, and
    // nothing of the launcher's.
    const struct {
        const char *closing;
        const char *expected;
    } cases[] = {
        {"", "0,1,2"},
        {"<&-", "1,2"},
        {">&-", "0,2"},
        {"<&- >&- 2>&-", ""},
    };
    // Descriptors that this test inherited are no launcher's: they stay out of its runs.
    for (const std::string &name : entries_of("/proc/self/fd")) {
        int number = atoi(name.c_str());
        if (number > 2) {
            fcntl(number, F_SETFD, FD_CLOEXEC);
        }
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("closed: ") + c.closing);
        std::string listing = work + "/descriptors";
        process_end result =
            run_process({{"sh", "-c", std::string("exec \"$0\" descriptors \"$1\" ") + c.closing,
                          launcher, listing},
                         {},
                         "",
                         ""});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(read_file(listing), c.expected);
        EXPECT_EQ(entries_of(runs), std::vector<std::string>{});
        unlink(listing.c_str());
    }
}

TEST_P(FailedRun, ATargetDirectoryThatIsThereAlreadyIsRefusedWithTheSystemsReason) {
    std::string taken = runs + "/taken";
    mkdir(taken.c_str(), 0700);
    std::string launcher = build_launcher("probe", "fixed", {"--target-dir", target_path(taken)});
    process_end result = run(launcher, {"report"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // The system's own words for it: wine's differ from Windows'.
    std::string line = "Error, failed to open '" + target_path(taken) + "' for writing. " +
                       (windows() ? "([Error 183] " : "([Error 17] File exists)\n");
    EXPECT_EQ(without_carriage_returns(result.err).substr(0, line.size()), line) << result.err;
    EXPECT_EQ(entries_of(runs), std::vector<std::string>{"taken"});
    EXPECT_EQ(entries_of(taken), std::vector<std::string>{}) << "what was there is left alone";
}

TEST_P(FailedRun, AMainLibraryWhoseImportIsMissingNamesItInItsLine) {
    // Packed without the library it imports, as a hand-staged application might be.
    std::string launcher = build_launcher("uses_decoy", "missing-import", {"--no-collect"});
    process_end result = run(launcher, {"report"});
    EXPECT_EQ(result.exit_code, 2);
    std::string err = without_carriage_returns(result.err);
    EXPECT_EQ(err.rfind("Error, load DLL. ([Error ", 0), 0u) << err;
    std::string missing = std::string("decoy") + target->library_suffix;
    EXPECT_NE(err.find(missing), std::string::npos) << "the line names no missing library: " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_P(FailedRun, ProgramVariablesNameTheRealLauncherHoweverItWasStarted) {
    // {PROGRAM_DIR} once came from element 0 as typed: the parent and its child
    // named different folders, and a bare name named none.
    std::string separator = windows() ? "\\" : "/";
    std::string launcher = build_launcher(
        "probe", "beside", {"--target-dir", "{PROGRAM_DIR}" + separator + "run_{PID}"});
    std::string name = std::string("beside") + target->exe_suffix;
    process_end result;
    if (windows()) {
        result = run(name, {"report", "5"}, {}, work);
    } else {
        std::string bin = work + "/bin";
        mkdir(bin.c_str(), 0700);
        ASSERT_EQ(symlink(launcher.c_str(), (bin + "/beside").c_str()), 0);
        result =
            run_process({{"beside", "report", "5"}, {{"PATH", bin + ":/usr/bin:/bin"}}, work, ""});
    }
    EXPECT_EQ(result.exit_code, 5) << result.err;
    std::string main = field(result.out, "main");
    EXPECT_EQ(directory_of(directory_of(main)), target_path(work)) << main;
    EXPECT_EQ(entries_of(work + "/bin").size(), windows() ? 0u : 1u);
    for (const std::string &entry : entries_of(work)) {
        EXPECT_NE(entry.rfind("run_", 0), 0u) << entry << " left behind";
    }
}

ONEFILE_FOR_BOTH_TARGETS(FailedRun);

} // namespace
