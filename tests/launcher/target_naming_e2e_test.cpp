// Where a run unpacks, end to end: TMPDIR normalised or refused, the folder chosen
// where programs can run, many runs at once, a user without a home.
#include "tests/launcher/hard_conditions.h"

namespace {

class TargetNamingEndToEnd : public HardConditions {};

// A uid with no password entry, run with an emptied environment, has neither HOME nor a user name;
// the built-in target folder needs neither, so the run ends with the probe's code, while a spec
// naming {HOME} cannot expand and the launcher exits 2 without running the application.
TEST_P(TargetNamingEndToEnd, ARunWithoutHomeOrPasswordEntryGoesOnUnlessItsSpecNamesHome) {
    SKIP_UNLESS_NATIVE("HOME and the password database are POSIX's");
    SKIP_UNLESS_OTHER_USERS();
    std::string launcher_path = launcher_others_can_run();
    // The TMPDIR of every run below; after a run that ended normally it must be empty again.
    std::string user_temp = directory_of_user(work + "/user_temp", user_without_entry);
    // A container started with an arbitrary uid and an empty environment.
    auto run_without_home = [&](const std::string &launcher) {
        // env -i clears the whole environment and then sets only TMPDIR, so HOME, USER and
        // everything else are absent for the launcher.
        return run_process({as_user(user_without_entry,
                                    {"env", "-i", "TMPDIR=" + user_temp, launcher, "exit", "6"}),
                            {},
                            "",
                            ""});
    };
    process_end result = run_without_home(launcher_path);
    EXPECT_EQ(result.exit_code, 6) << result.err;
    EXPECT_EQ(result.err, "");
    // An empty listing means the launcher removed its own directory after the application
    // returned.
    EXPECT_EQ(entries_of(user_temp), std::vector<std::string>{});
    // A spec that needs the home folder names itself instead.
    std::string home_launcher = build_launcher("probe", "home", {"--target-dir", "{HOME}/r_{PID}"});
    // The new launcher must be executable by user_without_entry, who is not the user that built
    // it.
    chmod(home_launcher.c_str(), 0755);
    result = run_without_home(home_launcher);
    // A run ended by a signal is told apart from an orderly refusal before its exit code is
    // compared.
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // The whole of standard error is this one line, with the spec as the packer stored it.
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{HOME}/r_{PID}'.\n");
}

// Each at once with the probe alone, and with a payload in frames large enough
// that every parent writes on its writer thread while its decoders decode: windows
// launchers once lost their main library before the child loaded it that way.
TEST_P(TargetNamingEndToEnd, ManyLaunchersAtOnceEachGetTheirOwnDirectoryAndCode) {
    std::string plain = build_launcher("probe");
    std::string app = make_app("probe");         // the same directory, a large file added
    // 20 << 20 is 20 MiB of mixed bytes, packed beside the probe library.
    std::string big = mixed_bytes(20 << 20, 21); // about 10 MiB packed
    write_file(app + "/data/big.bin", big);
    std::string framed = work + "/framed" + target->exe_suffix;
    // --frame-size 1M cuts the stream into frames of 1 MiB, so the large file spans many frames
    // that the launcher decodes while writing.
    process_end packed = pack({"--frame-size", "1M", "--main",
                               std::string("probe") + target->library_suffix, "-o", framed, app});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    // Each case names a launcher and how many copies of it run at once; the windows rows run fewer
    // at a time.
    const struct {
        const char *trace;
        std::string launcher;
        int count;
    } cases[] = {
        {"the probe alone", plain, windows() ? 10 : 50},
        {"in frames, on every thread", framed, windows() ? 10 : 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        std::vector<process_end> results(c.count);
        std::vector<std::thread> threads;
        for (int i = 0; i < c.count; ++i) {
            // i is captured by value because the loop variable changes; results was sized
            // beforehand, so each thread writes only its own slot and nothing is reallocated while
            // threads run.
            threads.emplace_back([&, i] {
                // Exit code 100 + i differs for each run, so a run that got another run's code or
                // output shows up in the checks below.
                results[i] = run(c.launcher, {"report", std::to_string(100 + i)}, private_temp());
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        // Equal directories collapse in the set, so a size equal to count means every run had a
        // directory of its own.
        std::set<std::string> directories;
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            // The probe returns the number given after "report" as its exit code.
            EXPECT_EQ(results[i].exit_code, 100 + i) << results[i].err;
            std::string dir = directory_of(field(results[i].out, "main"));
            EXPECT_FALSE(dir.empty());
            directories.insert(dir);
            // Each run removed its directory before it ended, even with the others still running.
            EXPECT_FALSE(path_exists(local_path(dir)));
        }
        EXPECT_EQ(directories.size(), static_cast<size_t>(c.count));
        expect_nothing_left_in_temp();
    }
}

TEST_P(TargetNamingEndToEnd, ATmpdirWhereProgramsCannotRunIsRefusedBeforeAnythingIsUnpacked) {
    SKIP_UNLESS_NATIVE("a file system mounted noexec is a POSIX matter");
    std::string launcher_path = build_launcher("probe");
    std::string noexec = work + "/noexec";
    mkdir(noexec.c_str(), 0700);
    // Short-circuit: the mount is tried only when running as root, and any failure skips the test.
    if (geteuid() != 0 || mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=4m") != 0) {
        GTEST_SKIP() << "a noexec file system can be mounted only by root";
    }
    process_end result = run(launcher_path, {"report"}, {{"TMPDIR", noexec}});
    // Read before unmounting, since the tmpfs's contents vanish with it.
    std::vector<std::string> left = entries_of(noexec);
    // MNT_DETACH unmounts even if something still holds the folder open.
    umount2(noexec.c_str(), MNT_DETACH);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, programs cannot run from '" + noexec +
                              "'; TMPDIR can name another folder.\n");
    // The refusal comes before any file is written into the folder.
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Runs launcher with "report" in a mount namespace of its own, where each of
// noexec is covered by a file system that does not allow running programs.
process_end run_with_noexec_folders(const std::string &launcher,
                                    const std::vector<std::string> &noexec,
                                    const environment_list &environment,
                                    const std::string &streams) {
    process_end end;
    // Only the child changes mounts and environment; the test process keeps its own.
    pid_t pid = fork();
    if (pid == 0) {
        // A new mount namespace whose root is made recursively private, so the tmpfs mounts below
        // never propagate back to the test's namespace; exit 90 tells the caller this could not be
        // done.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(90);
        }
        for (const std::string &folder : noexec) {
            // mode=1777 lets any user write to the covering tmpfs, but MS_NOEXEC keeps programs
            // there from running; exit 91 marks a failed mount.
            if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, "size=4m,mode=1777") != 0) {
                _exit(91);
            }
        }
        for (const auto &entry : environment) {
            // The value "\x01unset" means the variable is removed rather than set.
            if (entry.second == "\x01unset") {
                unsetenv(entry.first.c_str());
            } else {
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
            }
        }
        // Standard output and error go to files in streams, which the parent reads after the child
        // has ended.
        int out = open((streams + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((streams + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execl(launcher.c_str(), launcher.c_str(), "report", static_cast<char *>(nullptr));
        // Reached only when execl fails.
        _exit(92);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal's number, as shells do.
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end.out = read_file(streams + "/out");
    end.err = read_file(streams + "/err");
    return end;
}

TEST_P(TargetNamingEndToEnd, WithoutAUsableTmpdirTheFirstFolderWhereProgramsRunIsChosen) {
    SKIP_UNLESS_NATIVE("a file system mounted noexec is a POSIX matter");
    if (geteuid() != 0 || !path_exists("/var/tmp")) {
        GTEST_SKIP() << "mount namespaces need root, and the chain here starts at /var/tmp";
    }
    // Outside /tmp, which the rows cover.
    std::string outside = directory_of(own_binary_path()) + "/fallback_" + std::to_string(getpid());
    // outside holds the launcher and the out and err files, so the tmpfs mounts over /tmp and
    // /var/tmp hide none of them.
    std::string runtime = outside + "/runtime", cache = outside + "/cache";
    for (const std::string &dir : {outside, runtime, cache}) {
        mkdir(dir.c_str(), 0700);
    }
    std::string launcher_path = outside + "/app";
    run_process({{"cp", build_launcher("probe"), launcher_path}, {}, "", ""});
    // Each row covers more folders with noexec and names where the launcher must then unpack:
    // /var/tmp, then XDG_RUNTIME_DIR, then XDG_CACHE_HOME when no runtime folder is set.
    const struct {
        const char *trace;
        std::vector<std::string> noexec;
        environment_list environment;
        std::string chosen;
    } rows[] = {
        {"/tmp cannot run programs", {"/tmp"}, {}, "/var/tmp"},
        {"nor can /var/tmp", {"/tmp", "/var/tmp"}, {{"XDG_RUNTIME_DIR", runtime}}, runtime},
        {"and no runtime folder is named",
         {"/tmp", "/var/tmp"},
         {{"XDG_RUNTIME_DIR", "\x01unset"}, {"XDG_CACHE_HOME", cache}},
         cache},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        // TMPDIR is removed in every row so that the launcher falls back through its chain of
        // folders.
        environment_list environment = {{"TMPDIR", "\x01unset"}};
        environment.insert(environment.end(), row.environment.begin(), row.environment.end());
        process_end end = run_with_noexec_folders(launcher_path, row.noexec, environment, outside);
        // The skip removes outside first, because GTEST_SKIP returns from the test at once.
        if (end.exit_code == 90) {
            // In a chroot "/" is no mount point and cannot be made private: mounts
            // made here could then reach the system outside.
            run_process({{"rm", "-rf", outside}, {}, "", ""});
            GTEST_SKIP() << "no mount namespace of its own can be made here";
        }
        EXPECT_EQ(end.exit_code, 0) << end.err;
        std::string dir = directory_of(field(end.out, "main"));
        // The parent of the target directory is the folder the launcher chose.
        EXPECT_EQ(directory_of(dir), row.chosen);
        EXPECT_FALSE(path_exists(dir));
    }
    // The launcher made its directories in runtime and cache and removed them again.
    EXPECT_EQ(entries_of(runtime), std::vector<std::string>{});
    EXPECT_EQ(entries_of(cache), std::vector<std::string>{});
    run_process({{"rm", "-rf", outside}, {}, "", ""});
}

TEST_P(TargetNamingEndToEnd, TmpdirIsNormalisedAndOneMissingOrTooLongIsNotUsedNorMade) {
    SKIP_UNLESS_NATIVE("TMPDIR is the POSIX port's; windows asks GetTempPathW");
    std::string launcher_path = build_launcher("probe");
    process_end plain = run(launcher_path, {"report"}, {{"TMPDIR", "\x01unset"}});
    // The folder used with TMPDIR unset; rows whose TMPDIR cannot be used must land here too.
    std::string fallback = directory_of(directory_of(field(plain.out, "main")));
    ASSERT_FALSE(fallback.empty()) << plain.out << plain.err;
    const struct {
        const char *trace;
        std::string tmpdir;
        std::string chosen;
        std::string never_made;
    } rows[] = {
        {"a missing folder and ..", temp + "/missing/..", temp, temp + "/missing"},
        {"dots and repeated separators", temp + "/./sub//..//", temp, temp + "/sub"},
        {"a chain that does not exist", work + "/absent/chain", fallback, work + "/absent"},
        {"4,100 characters", "/" + std::string(4100, 'x'), fallback, ""},
        {"relative", "relative", fallback, work + "/relative"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        // The run starts in work, so the relative TMPDIR would resolve to work/relative, the
        // folder its row checks is never made.
        process_end result = run(launcher_path, {"report"}, {{"TMPDIR", row.tmpdir}}, work);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::string dir = directory_of(field(result.out, "main"));
        EXPECT_EQ(directory_of(dir), row.chosen);
        EXPECT_FALSE(path_exists(dir));
        // The over-long row names no folder to check.
        if (!row.never_made.empty()) {
            EXPECT_FALSE(path_exists(row.never_made));
        }
    }
    expect_nothing_left_in_temp();
}

ONEFILE_FOR_BOTH_TARGETS(TargetNamingEndToEnd);

} // namespace
