// Launchers packed with --cache: the files are unpacked once, kept, checked and
// used again; natively, and the windows ones under wine.
#include "tests/support/launcher_builds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test builds a "probe" launcher whose files are kept in work/cache. Natively, each run also
// gets a private TMPDIR, so a fallback unpack shows up in temp and can be checked for leftovers.
class CacheTest : public LauncherBuilds {
  protected:
    void SetUp() override {
        LauncherBuilds::SetUp();
        folder = work + "/cache";
        temp = work + "/temp";
        // Only temp is made here; folder is left for the launcher to create. Mode 0700 keeps temp
        // the user's own, so it is a usable fallback.
        mkdir(temp.c_str(), 0700);
    }

    // A launcher that keeps its files in folder (below the launcher's own directory).
    std::string build_cached(const std::string &stem, const std::vector<std::string> &more = {}) {
        // The separator follows the target, so a windows launcher gets a backslash in its target
        // path.
        std::vector<std::string> options = {"--cache", "--target-dir",
                                            std::string("{PROGRAM_DIR}") + separator() + "cache"};
        options.insert(options.end(), more.begin(), more.end());
        return build_launcher("probe", stem, options);
    }

    char separator() const { return windows() ? '\\' : '/'; }

    // The key a launcher names its directory by, as --list shows it.
    std::string key_of(const std::string &launcher) {
        // Takes the 32 characters after "cache: " in the --list output. When the line is missing,
        // the EXPECT fails and "" is returned, so any path built from it cannot match.
        process_end listed = pack({"--list", launcher});
        std::string line = "cache: ";
        size_t at = listed.out.find(line);
        EXPECT_NE(at, std::string::npos) << listed.out << listed.err;
        return at == std::string::npos ? "" : listed.out.substr(at + line.size(), 32);
    }

    // Runs the launcher with "report CODE" and returns the local path of the
    // directory its main library was loaded from.
    std::string run_report(const std::string &launcher, int code = 0) {
        // The probe's exit status must equal code, which lets concurrent runs be told apart. Its
        // stderr must stay empty. The directory is taken from the "main" field and passed through
        // local_path so it compares with folder.
        process_end result = run(launcher, {"report", std::to_string(code)}, private_temp());
        EXPECT_EQ(result.exit_code, code) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        std::string main = field(result.out, "main");
        return main.empty() ? "" : local_path(directory_of(main));
    }

    // Natively the temporary directory is ours to choose, so a fallback shows there.
    environment_list private_temp() const {
        // On windows nothing is added, so the runner's own environment stands.
        return windows() ? environment_list{} : environment_list{{"TMPDIR", temp}};
    }

    static ino_t inode_of(const std::string &path) {
        struct stat info;
        // A failed stat gives 0, which callers treat as "no such file". A changed inode shows that
        // the file was written anew rather than kept.
        return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::string main_library(const std::string &directory) const {
        // The main library's path inside a directory, using the target's library suffix.
        return directory + "/probe" + target->library_suffix;
    }

    std::string folder, temp;
};

TEST_P(CacheTest, TheFirstRunUnpacksAndLaterRunsUseTheKeptFiles) {
    std::string launcher = build_cached("app");
    std::string key = key_of(launcher);
    // Guards against key_of returning "" or a short tail of the output.
    ASSERT_EQ(key.size(), 32u);
    // The exit code 3 also checks that the code passes through the launcher.
    std::string directory = run_report(launcher, 3);
    EXPECT_EQ(directory, folder + "/" + key);
    EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
    ino_t unpacked = inode_of(main_library(directory));
    ASSERT_NE(unpacked, 0u);
    // Nothing beside the directory: no sibling was left.
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{key});

    // The second run, with a different code, must land in the same directory and find the main
    // library with an unchanged inode.
    EXPECT_EQ(run_report(launcher, 4), directory);
    EXPECT_EQ(inode_of(main_library(directory)), unpacked) << "unpacked again";
    if (!windows()) {
        // Natively an empty temp shows that neither run fell back to a temporary directory.
        EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
    }
}

TEST_P(CacheTest, ADamagedDirectoryIsUnpackedAnewNeverUsed) {
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    ASSERT_EQ(run_report(launcher), directory);
    // Each damage gets the cache directory and its main library path, and spoils one thing the
    // check on reuse must catch.
    struct damage {
        const char *what;
        void (*cause)(const std::string &directory, const std::string &main);
    };
    const damage damages[] = {
        {"a file deleted", [](const std::string &dir,
                              const std::string &) { unlink((dir + "/data/note.txt").c_str()); }},
        {"a file truncated",
         [](const std::string &, const std::string &main) { truncate(main.c_str(), 100); }},
        {"a file grown",
         [](const std::string &dir, const std::string &) {
             // The file keeps its name but becomes longer than the packed text.
             write_file(dir + "/data/note.txt",
                        "longer\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
         }},
        {"the marker missing",
         [](const std::string &dir, const std::string &) {
             // The marker file is what marks the directory as complete.
             unlink((dir + "/.onefile-cache").c_str());
         }},
        {"the marker cut short",
         [](const std::string &dir, const std::string &) {
             // The marker is cut to 40 bytes, so it exists but no longer holds its full content.
             truncate((dir + "/.onefile-cache").c_str(), 40);
         }},
        {"a file replaced by a directory",
         [](const std::string &dir, const std::string &) {
             unlink((dir + "/data/note.txt").c_str());
             mkdir((dir + "/data/note.txt").c_str(), 0700);
         }},
    };
    for (const damage &d : damages) {
        SCOPED_TRACE(d.what);
        // The inode is taken anew on each pass, because the previous pass's run already unpacked
        // again.
        ino_t before = inode_of(main_library(directory));
        d.cause(directory, main_library(directory));
        EXPECT_EQ(run_report(launcher), directory);
        EXPECT_NE(inode_of(main_library(directory)), before) << "the damaged files were used";
        EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
        // Exactly one entry must remain: the repair leaves no sibling or second directory.
        EXPECT_EQ(entries_of(folder).size(), 1u);
    }
}

TEST_P(CacheTest, ARebuiltApplicationGetsItsOwnDirectoryAndTheOldOneGoesOnceUnused) {
    std::string old_launcher = build_cached("old");
    std::string old_directory = folder + "/" + key_of(old_launcher);
    ASSERT_EQ(run_report(old_launcher), old_directory);
    // Another payload: the same application with another file version text would
    // not do, the key being the payload's.
    write_file(make_app("probe") + "/data/extra.txt", "new in this version\n");
    std::string new_launcher = build_cached("new");
    std::string new_directory = folder + "/" + key_of(new_launcher);
    ASSERT_NE(new_directory, old_directory);

    // The old version still runs: its directory stays.
    std::string mark = work + "/old-running";
    process_end old_run;
    // The old launcher sleeps 3000 and creates mark, so the directory is held by a live run while
    // the new one starts.
    std::thread old_thread([&] {
        old_run = run(old_launcher, {"sleep", "3000", mark}, private_temp());
    });
    EXPECT_TRUE(wait_until([&] { return path_exists(mark); })) << "the old run never began";
    // What the folder holds beside: an unrelated directory, and siblings that runs
    // ended while they unpacked left.
    mkdir((folder + "/keep").c_str(), 0700);
    // These imitate siblings left by interrupted unpacks: the key plus "_" and an 11-character
    // suffix. The new run must sweep both, whichever key they carry.
    std::string left_old = old_directory + "_AAAAAAAAAAA";
    std::string left_new = new_directory + "_BBBBBBBBBBB";
    mkdir(left_old.c_str(), 0700);
    mkdir(left_new.c_str(), 0700);
    EXPECT_EQ(run_report(new_launcher), new_directory);
    // The marker still in place shows the old directory survived the sweep while in use.
    EXPECT_TRUE(path_exists(old_directory + "/.onefile-cache")) << "removed while in use";
    EXPECT_FALSE(path_exists(left_old));
    EXPECT_FALSE(path_exists(left_new));
    old_thread.join();
    EXPECT_EQ(old_run.exit_code, 0) << old_run.err;

    // With the old run finished, a further new run removes the old directory but leaves the
    // unrelated "keep".
    EXPECT_EQ(run_report(new_launcher), new_directory);
    EXPECT_FALSE(path_exists(old_directory));
    EXPECT_TRUE(path_exists(folder + "/keep"));
}

TEST_P(CacheTest, FirstRunsAtTheSameMomentMakeOneCompleteDirectory) {
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    // Windows runs under wine get fewer concurrent first runs.
    const int count = windows() ? 8 : 20;
    std::vector<std::string> seen(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // seen is sized beforehand, so each thread writes only its own element. i is captured by
        // value and also serves as the expected exit code.
        threads.emplace_back([&, i] { seen[i] = run_report(launcher, i); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Windows moves no held directory: a first run whose sibling another run's sweep
    // takes in the moment of its move unpacks into a run-unique directory instead,
    // which it removes; every other run, and every run on POSIX, uses the one.
    int kept = 0;
    // Each run must report the shared directory, except that on windows one run may report a
    // removed, run-unique "onefile_" directory.
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (seen[i] == directory) {
            ++kept;
        } else {
            EXPECT_TRUE(windows()) << seen[i];
            EXPECT_NE(seen[i].find("onefile_"), std::string::npos) << seen[i];
            EXPECT_FALSE(path_exists(seen[i])) << "left behind";
        }
    }
    EXPECT_GE(kept, count - 1);
    // Only the key's directory is left: no sibling of any racing run remains.
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{key_of(launcher)});
    EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
}

TEST_P(CacheTest, ALauncherStartedByTheApplicationUsesTheSameDirectoryAndLeavesIt) {
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    process_end result = run(launcher, {"rerun"}, private_temp());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(local_path(directory_of(field(result.out, "main"))), directory);
    // The marker still exists after the nested launcher ends, so that inner run did not remove the
    // directory.
    EXPECT_TRUE(path_exists(directory + "/.onefile-cache"));
}

TEST_P(CacheTest, AnUnusableFolderFallsBackToATemporaryDirectory) {
    if (windows()) {
        GTEST_SKIP() << "the windows launcher takes every folder of the user's profile as its own";
    }
    std::string launcher = build_cached("app");
    // Another user's directories can be made only by root.
    const uid_t other = geteuid() == 0 ? 4242 : geteuid();
    struct setting {
        const char *what;
        bool needs_root;
        std::vector<std::string> commands; // shell words; F is the folder, W the work directory
    };
    const setting settings[] = {
        {"a folder others may write", false, {"mkdir -m 0777 F"}},
        {"a folder of another user", true, {"mkdir F", "chown 4242 F"}},
        {"a folder below one others may write",
         false,
         {"mkdir -m 0777 W/open", "mkdir W/open/cache", "ln -s W/open/cache F"}},
        {"a link to another user's folder",
         true,
         {"mkdir W/theirs", "chown 4242 W/theirs", "ln -s W/theirs F"}},
    };
    for (const setting &s : settings) {
        SCOPED_TRACE(s.what);
        if (s.needs_root && other == geteuid()) {
            continue;
        }
        // The folder and any leftovers of the last row are removed, so each setting starts from
        // nothing.
        run_process({{"rm", "-rf", folder, work + "/open", work + "/theirs"}, {}, "", ""});
        for (std::string command : s.commands) {
            // F and W are replaced in place. at jumps past the inserted path so letters in it are
            // never replaced; for example, "mkdir F" becomes "mkdir " followed by folder.
            for (size_t at = 0; (at = command.find_first_of("FW", at)) != std::string::npos;) {
                const std::string &with = command[at] == 'F' ? folder : work;
                command.replace(at, 1, with);
                at += with.size();
            }
            ASSERT_EQ(run_process({{"sh", "-c", command}, {}, "", ""}).exit_code, 0) << command;
        }
        std::string directory = run_report(launcher, 5);
        // "/onefile_" is 9 characters. The compare checks that the reported directory starts with
        // temp followed by that name.
        EXPECT_EQ(directory.compare(0, temp.size() + 9, temp + "/onefile_"), 0) << directory;
        // The fallback directory must be gone after the run, and nothing may have been unpacked
        // into the unsafe folder.
        EXPECT_EQ(entries_of(temp), std::vector<std::string>{}) << "the fallback was left";
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
    }
    run_process({{"rm", "-rf", folder, work + "/open", work + "/theirs"}, {}, "", ""});

    // A directory planted as a link where the cache's would be is never used.
    mkdir(folder.c_str(), 0700);
    mkdir((work + "/elsewhere").c_str(), 0700);
    // A link named like the key's directory points outside the folder. The run must fall back, and
    // elsewhere must stay empty.
    symlink((work + "/elsewhere").c_str(), (folder + "/" + key_of(launcher)).c_str());
    std::string directory = run_report(launcher, 6);
    EXPECT_EQ(directory.compare(0, temp.size() + 9, temp + "/onefile_"), 0) << directory;
    EXPECT_EQ(entries_of(work + "/elsewhere"), std::vector<std::string>{});

    // A folder whose file system cannot run programs.
    run_process({{"rm", "-rf", folder}, {}, "", ""});
    mkdir(folder.c_str(), 0700);
    // Creating a noexec tmpfs over the folder needs root; otherwise the rest of the test is
    // skipped.
    if (geteuid() != 0 || mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, "size=4m") != 0) {
        GTEST_SKIP() << "a noexec file system can be mounted only by root";
    }
    directory = run_report(launcher, 7);
    // The entries are read before the unmount, since the detach uncovers the empty directory
    // beneath.
    std::vector<std::string> left = entries_of(folder);
    umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(directory.compare(0, temp.size() + 9, temp + "/onefile_"), 0) << directory;
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_P(CacheTest, AFolderThatIsALinkToTheUsersOwnIsUsedWhereItLeads) {
    if (windows()) {
        GTEST_SKIP() << "a link is wine's business under wine";
    }
    std::string launcher = build_cached("app");
    mkdir((work + "/real").c_str(), 0700);
    ASSERT_EQ(symlink((work + "/real").c_str(), folder.c_str()), 0);
    // The reported path is the resolved one, below work/real rather than below the link.
    EXPECT_EQ(run_report(launcher), work + "/real/" + key_of(launcher));
}

TEST_P(CacheTest, AnInterruptedRunLeavesTheDirectoryForTheNext) {
    if (windows()) {
        GTEST_SKIP() << "POSIX signals";
    }
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    std::string mark = work + "/running";
    process_end interrupted;
    std::thread running([&] {
        interrupted = run(launcher, {"sleep", "60000", mark}, private_temp());
    });
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    ino_t unpacked = inode_of(main_library(directory));
    // The mark file names the launcher's process as "parent". SIGINT goes to that process, which
    // ends with 128 + SIGINT.
    pid_t pid = static_cast<pid_t>(atol(field(read_file(mark), "parent").c_str()));
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    running.join();
    EXPECT_EQ(interrupted.exit_code, 128 + SIGINT);
    EXPECT_EQ(run_report(launcher), directory);
    // The directory left by the interrupted run is reused without being unpacked again.
    EXPECT_EQ(inode_of(main_library(directory)), unpacked) << "unpacked again";
}

TEST_P(CacheTest, AFullDiskEndsTheRunAndLeavesOnlyItsOwnPartForTheNextToRemove) {
    if (windows()) {
        GTEST_SKIP() << "a small file system is mounted natively";
    }
    std::string app = make_app("probe");
    // 300000 bytes cannot fit in the 200k tmpfs, so every unpack into the folder fails with error
    // 28.
    write_file(app + "/data/big.bin", std::string(300000, 'x'));
    std::string launcher =
        build_launcher("probe", "big", {"--cache", "--target-dir", "{PROGRAM_DIR}/cache"});
    mkdir(folder.c_str(), 0700);
    if (geteuid() != 0 || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=200k,mode=0700") != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    std::vector<process_end> ends;
    std::vector<size_t> left;
    // The entry count is recorded after each run. Both counts being 1 means the second run removed
    // the first one's partial directory and left only its own.
    for (int i = 0; i < 2; ++i) {
        ends.push_back(run(launcher, {"report"}, private_temp()));
        left.push_back(entries_of(folder).size());
    }
    umount2(folder.c_str(), MNT_DETACH);
    for (const process_end &end : ends) {
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(end.err.rfind("Error, couldn't unpack file to target path. ([Error 28] ", 0), 0u)
            << end.err;
    }
    EXPECT_EQ(left, (std::vector<size_t>{1, 1}));
    // Once the small file system is detached, a run unpacks into the real folder under the key.
    EXPECT_EQ(run_report(launcher), folder + "/" + key_of(launcher));
}

TEST_P(CacheTest, TheDefaultFolderIsTheProductsInTheUsersCache) {
    if (windows()) {
        GTEST_SKIP() << "wine's cache folder lies in its prefix, shared by every test";
    }
    std::string launcher =
        build_launcher("probe", "app", {"--cache", "--product", "Probe Product"});
    process_end result =
        run(launcher, {"report"}, {{"XDG_CACHE_HOME", work + "/xdg"}, {"TMPDIR", temp}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(directory_of(field(result.out, "main")),
              work + "/xdg/onefile/Probe Product/" + key_of(launcher));
    struct stat info;
    ASSERT_EQ(stat((work + "/xdg/onefile").c_str(), &info), 0);
    // The shared "onefile" folder is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

ONEFILE_FOR_BOTH_TARGETS(CacheTest);

} // namespace
