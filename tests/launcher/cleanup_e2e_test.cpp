// A run's removal of what it unpacked, end to end: interrupted at every stage, on a
// full disk, and never through a link the application left.
#include "tests/launcher/hard_conditions.h"

namespace {

// Adds nothing to HardConditions; the ONEFILE_FOR_BOTH_TARGETS instantiation at the end runs every
// test here once per parameter.
class CleanupEndToEnd : public HardConditions {};

TEST_P(CleanupEndToEnd, AnInterruptionBeforeTheChildRunsEndsByTheSignalAndLeavesNothing) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows handler is a console control handler");
    std::string large = large_launcher::path();
    // Each console signal is sent at two moments: right after the start, and once the private temp
    // directory shows that unpacking has begun.
    for (int signal_number : console_signals) {
        for (bool unpacking : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (unpacking ? ", while unpacking" : ", at the start"));
            std::string mark = work + "/mark";
            running_process launcher =
                start_launcher({large, "sleep", "60000", mark}, private_temp());
            if (unpacking) {
                // Waiting for the first entry in temp puts the signal inside unpacking rather than
                // before it.
                ASSERT_TRUE(wait_until([&] { return !entries_of(temp).empty(); }));
            }
            // A negative id sends the signal to the whole process group, so any child of the
            // launcher gets it as well.
            kill(-launcher.id, signal_number);
            process_end end = finish_process(launcher);
            EXPECT_EQ(end.signal, signal_number)
                << "exit code " << end.exit_code << ": " << end.err;
            expect_nothing_left_in_temp();
            EXPECT_FALSE(path_exists(mark)) << "the child ran: the signal came too late";
            // The mark is removed whatever the outcome, so the next case's path_exists check
            // starts fresh.
            unlink(mark.c_str());
            // Leftovers are cleared after the expectation has run, so one failing case does not
            // make every later case fail too.
            for (const std::string &left : entries_of(temp)) {
                run_process({{"rm", "-rf", temp + "/" + left}, {}, "", ""});
            }
        }
    }
}

TEST_P(CleanupEndToEnd, AnInterruptedFirstCachedStartRemovesItsHalfFilledCopy) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows launcher defers its console events alike");
    std::string launcher = large_launcher::cached_path();
    // The cached launcher's copy is filled in a cache folder beside it; a non-empty folder means a
    // first start is writing.
    std::string folder = directory_of(launcher) + "/cache";
    for (int signal_number : console_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        std::string mark = work + "/mark";
        running_process run = start_launcher({launcher, "sleep", "60000", mark}, private_temp());
        // The copy's sibling is there: its files are being written.
        ASSERT_TRUE(wait_until([&] { return !entries_of(folder).empty(); }));
        kill(-run.id, signal_number);
        process_end end = finish_process(run);
        EXPECT_EQ(end.signal, signal_number) << "exit code " << end.exit_code << ": " << end.err;
        EXPECT_FALSE(path_exists(mark)) << "the application ran: the signal came too late";
        // The whole folder, sibling included, must be empty once the run has ended by the signal.
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
        expect_nothing_left_in_temp();
        // The next signal must again meet a first start, so the cache folder is removed, not just
        // emptied.
        run_process({{"rm", "-rf", folder, mark}, {}, "", ""});
    }
}

TEST_P(CleanupEndToEnd, AnInterruptionWhileTheChildRunsEndsItThenTheParentByTheSignal) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows handler is a console control handler");
    std::string launcher_path = build_launcher("probe");
    for (int signal_number : console_signals) {
        // The child either ends on the forwarded signal or ignores it, which forces the launcher's
        // forced end.
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (ignored ? ", the child ignores it" : ", the child ends on it"));
            std::string mark = work + "/mark";
            running_process launcher =
                start_launcher({launcher_path, ignored ? "ignore-signals" : "sleep", "60000", mark},
                               private_temp());
            // The mark exists only once the child runs; its main field is a path inside the
            // unpacked target directory.
            ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
            std::string target_dir = directory_of(field(read_file(mark), "main"));
            // Timing starts just before the signal, so the measured time includes any grace the
            // launcher gives.
            clock_type::time_point signalled = clock_type::now();
            kill(-launcher.id, signal_number);
            process_end end = finish_process(launcher);
            double seconds = std::chrono::duration<double>(clock_type::now() - signalled).count();
            EXPECT_EQ(end.signal, signal_number)
                << "exit code " << end.exit_code << ": " << end.err;
            EXPECT_FALSE(path_exists(target_dir));
            expect_nothing_left_in_temp();
            // A child that ignores the signal is given its 5 s before it is ended: a
            // lower bound only, which no load on the machine can make fail.
            if (ignored) {
                EXPECT_GE(seconds, 5.0);
            }
            unlink(mark.c_str());
        }
    }
}

TEST_P(CleanupEndToEnd, AFullDiskEndsWithTheSystemsLineAndLeavesTheDiskAsItWas) {
    SKIP_UNLESS_NATIVE(
        "wine's temporary directory is shared with the other tests under this prefix: "
        "a small file system there would starve them");
    std::string app = make_app("probe");
    // 4 << 20 is 4194304 bytes, four times the 1m tmpfs, so unpacking must run out of space.
    write_file(app + "/data/large.bin", mixed_bytes(4 << 20, 7));
    std::string launcher_path = work + "/full";
    ASSERT_EQ(pack({"--main", "probe.so", "-o", launcher_path, app}).exit_code, 0);
    // Nothing between the mount and its undoing may end the test early.
    std::string tiny = work + "/tiny";
    mkdir(tiny.c_str(), 0700);
    // The || skips the mount when not root; when the mount fails, the test skips before any run.
    if (geteuid() != 0 || mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    std::string mark = work + "/mark";
    // A second run meets the disk as the first found it, and fails alike.
    process_end results[2];
    for (process_end &result : results) {
        // TMPDIR sends the launcher's unpacking onto the tiny file system.
        result = run(launcher_path, {"sleep", "0", mark}, {{"TMPDIR", tiny}});
    }
    // The listing is taken before unmounting, since afterwards the path shows the empty directory
    // beneath the mount.
    std::vector<std::string> left = entries_of(tiny);
    // MNT_DETACH unmounts even if something still holds the file system open.
    umount2(tiny.c_str(), MNT_DETACH);
    for (const process_end &result : results) {
        // Both runs must fail alike, which shows the first run freed all the space it took.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(
            result.err,
            "Error, couldn't unpack file to target path. ([Error 28] No space left on device)\n");
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(path_exists(mark));
}

TEST_P(CleanupEndToEnd, TheRemovalNeverFollowsALinkOutOfTheTargetDirectory) {
    SKIP_UNLESS_NATIVE("a link a windows application plants is wine's business under wine, "
                       "and so is the removal (its shell32)");
    std::string launcher_path = build_launcher("probe");
    std::string outside = work + "/outside";
    // A folder outside the target directory, holding a file the launcher must never remove.
    mkdir(outside.c_str(), 0700);
    mkdir((outside + "/inner").c_str(), 0700);
    write_file(outside + "/inner/keep.txt", "not the launcher's\n");
    // The probe is handed the outside folder; after its run the launcher's removal must leave that
    // folder's file untouched.
    process_end result = run(launcher_path, {"link-out", outside}, private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(outside + "/inner/keep.txt"), "not the launcher's\n");
    expect_nothing_left_in_temp();
}

ONEFILE_FOR_BOTH_TARGETS(CleanupEndToEnd);

} // namespace
