// Launchers packed with --cache: the files are unpacked once, kept, checked and
// used again; natively, and the windows ones under wine.
#include "tests/support/launcher_builds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <set>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// Fixture for the --cache launcher tests; each TEST_P runs for both targets, and windows() tells
// them apart. folder is the cache folder that build_cached's launchers use, and the helpers build
// launchers, read their key, and run them with a deadline or as another user.
class CacheTest : public LauncherBuilds {
  protected:
    void SetUp() override {
        // The base fixture's setup runs before folder is derived from work.
        LauncherBuilds::SetUp();
        // build_cached points --target-dir at {PROGRAM_DIR}/cache. The tests compare run_report's
        // results with folder + "/" + key, so that is where the launcher must land.
        folder = work + "/cache";
    }

    // A launcher that keeps its files in folder (below the launcher's own directory).
    std::string build_cached(const std::string &stem, const std::vector<std::string> &more = {}) {
        // {PROGRAM_DIR} is left in the text for the launcher to expand when it runs. The separator
        // is '\\' for windows targets, so the path is spelled as the launcher reading it expects.
        std::vector<std::string> options = {"--cache", "--target-dir",
                                            std::string("{PROGRAM_DIR}") + separator() + "cache"};
        options.insert(options.end(), more.begin(), more.end());
        // Every launcher packs the "probe" application; stem only names the output, e.g. "app" or
        // "rebuilt".
        return build_launcher("probe", stem, options);
    }

    char separator() const { return windows() ? '\\' : '/'; }

    // The key a launcher names its directory by, as --list shows it.
    std::string key_of(const std::string &launcher) {
        // The key is read from the packer's --list output, not computed here, so a test never
        // depends on how the key is derived.
        process_end listed = pack({"--list", launcher});
        std::string line = "cache: ";
        size_t at = listed.out.find(line);
        EXPECT_NE(at, std::string::npos) << listed.out << listed.err;
        // The key is the 32 characters after "cache: ". When the line is missing, the failed
        // EXPECT is recorded and "" is returned, so a caller's size or path comparison fails too.
        return at == std::string::npos ? "" : listed.out.substr(at + line.size(), 32);
    }

    // A run that may not hang: one that waits for ever (on a FIFO, say) fails the test.
    process_end run_bounded(const std::string &launcher, const std::vector<std::string> &arguments,
                            const environment_list &environment) {
        // Every run goes through here, so any launcher that blocks (on a FIFO, say) is cut off by
        // the deadline instead of hanging the suite.
        process_options options;
        options.argv = command(launcher, arguments);
        if (windows()) {
            // WINEDEBUG=-all silences wine's own diagnostics, which would otherwise land in stderr
            // that run_report requires to be empty. It goes first and the caller's variables
            // follow it.
            options.environment.push_back({"WINEDEBUG", "-all"});
        }
        options.environment.insert(options.environment.end(), environment.begin(),
                                   environment.end());
        // After 120 seconds the run is ended and reported, not awaited.
        options.deadline_seconds = 120;
        return run_started(options);
    }

    // Runs the launcher with "report CODE" and returns the local path of the
    // directory its main library was loaded from.
    std::string run_report(const std::string &launcher, int code = 0) {
        // Distinct codes tell runs apart: the first test expects exit 3 from one run and 4 from
        // the next.
        process_end result =
            run_bounded(launcher, {"report", std::to_string(code)}, private_temp());
        EXPECT_EQ(result.exit_code, code) << result.out << result.err;
        // Any warning (a fallback, a notice) makes stderr non-empty, so the calling test fails
        // unless it expects that warning.
        EXPECT_EQ(result.err, "");
        std::string main = field(result.out, "main");
        // When "main" is missing, "" is returned so path comparisons fail. local_path turns the
        // path the launcher printed into one this process can stat.
        return main.empty() ? "" : local_path(directory_of(main));
    }

    // Whether a run of launcher removes directory: at once, or once what an ended
    // run left running from it (wine's processes of that run) has gone.
    bool removed_by_a_later_run(const std::string &launcher, const std::string &directory) {
        // Up to 50 runs, 20 ms apart after the first: 49 pauses, about one second in all plus the
        // runs themselves, for lingering processes of an ended run to exit.
        for (int attempt = 0; attempt < 50 && path_exists(directory); ++attempt) {
            if (attempt > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Each run gets its own chance to remove the directory; a failed run still records its
            // EXPECTs.
            run_report(launcher);
        }
        return !path_exists(directory);
    }

    static ino_t inode_of(const std::string &path) {
        struct stat info;
        // This returns 0 when stat fails, so ASSERT_NE(…, 0u) catches a missing file. An equal
        // inode after a later run is taken to mean the file was kept, not unpacked again.
        return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::string main_library(const std::string &directory) const {
        // target->library_suffix gives the platform's library ending, so the same test reads
        // either target's main library.
        return directory + "/probe" + target->library_suffix;
    }

    // Runs of a launcher with the default cache folder, below a home of their own,
    // as an ordinary user: root runs them as another user (the administrator may
    // write anything, read-only or not), unless as_root.
    struct user_runs {
        // home holds the xdg cache and temp folders of these runs. launcher is the built program.
        std::string home, launcher;
        // as_user is the argv prefix that runs a command as uid/gid 4242; it is empty when runs
        // stay with the current user.
        std::vector<std::string> as_user;
    };

    user_runs prepare_user_runs(bool as_root) {
        user_runs user = {work, "", {}};
        // Only root drops to another user; anyone else already is an ordinary user, and home stays
        // work.
        if (geteuid() == 0 && !as_root) {
            user.home = work + "/user";
            mkdir(user.home.c_str(), 0700);
            // 0711 lets uid 4242 pass through work to its home without listing work.
            chmod(work.c_str(), 0711);
            // setpriv switches both ids to 4242 and drops supplementary groups, so no group of
            // root's grants access.
            user.as_user = {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"};
        }
        // Product "tool" with no --target-dir puts the copy under XDG_CACHE_HOME/onefile/tool, as
        // the tests' paths spell it.
        user.launcher = build_launcher("probe", "app", {"--cache", "--product", "tool"});
        // 0755 so uid 4242 may run a launcher that root built.
        chmod(user.launcher.c_str(), 0755);
        mkdir((user.home + "/temp").c_str(), 0700);
        if (!user.as_user.empty()) {
            // Root made home and temp, so ownership is handed to 4242 only after everything below
            // home exists.
            run_process({{"chown", "-R", "4242:4242", user.home}, {}, "", ""});
        }
        return user;
    }

    // argv as that user; with launcher true, the launcher with argv as its arguments.
    process_end run_as(const user_runs &user, const std::vector<std::string> &argv,
                       bool launcher = true) {
        // The argv is the setpriv prefix (if any), then the launcher when launcher is true, then
        // argv. With launcher false, argv is a plain command run as that user, such as rm.
        process_options options;
        options.argv = user.as_user;
        if (launcher) {
            options.argv.push_back(user.launcher);
        }
        options.argv.insert(options.argv.end(), argv.begin(), argv.end());
        // The environment names the cache and temp folders under home, so each user_runs has a
        // default cache folder of its own.
        options.environment = {{"XDG_CACHE_HOME", user.home + "/xdg"},
                               {"TMPDIR", user.home + "/temp"}};
        options.deadline_seconds = 120;
        return run_started(options);
    }

    // The cache folder, work + "/cache", set in SetUp.
    std::string folder;
};

TEST_P(CacheTest, TheFirstRunUnpacksAndLaterRunsUseTheKeptFiles) {
    std::string launcher = build_cached("app");
    std::string key = key_of(launcher);
    // A 32-character key also guards the paths built from it below.
    ASSERT_EQ(key.size(), 32u);
    // The first run must unpack: its directory is folder/key.
    std::string directory = run_report(launcher, 3);
    EXPECT_EQ(directory, folder + "/" + key);
    EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
    // The inode of the first unpack is the reference for "not unpacked again".
    ino_t unpacked = inode_of(main_library(directory));
    ASSERT_NE(unpacked, 0u);
    // Nothing beside the directory: no sibling was left.
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{key});

    // The second run, with another exit code, reports the same directory.
    EXPECT_EQ(run_report(launcher, 4), directory);
    EXPECT_EQ(inode_of(main_library(directory)), unpacked) << "unpacked again";
    // Checked on native targets only: the launcher's temporary directory must not be left in temp.
    if (!windows()) {
        EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
    }

    // The application reads its variables through its C runtime, in this process too.
    process_end seen = run(launcher, {"report"}, private_temp());
    // The directory variable names the launcher's own folder, work, not the cache folder.
    EXPECT_EQ(local_path(field(seen.out, "QUARLO_ONEFILE_DIRECTORY")), work) << seen.out;
    EXPECT_NE(field(seen.out, "QUARLO_ORIGINAL_ARGV0"), "(unset)") << seen.out;
}

TEST_P(CacheTest, ADamagedDirectoryIsUnpackedAnewNeverUsed) {
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    ASSERT_EQ(run_report(launcher), directory);
    // The packed library's bytes, compared after each re-unpack because an inode number can be
    // reused.
    const std::string library = read_file(library_path("probe"));
    std::string elsewhere = work + "/elsewhere";
    // elsewhere is the target of the planted link below. It must still hold only "keep" at the
    // end, so the launcher never cleared a directory by following a link.
    mkdir(elsewhere.c_str(), 0700);
    write_file(elsewhere + "/keep", "the user's\n");
    struct damage {
        const char *what;
        std::function<void(const std::string &directory, const std::string &main)> cause;
        // Links and FIFOs are POSIX's: wine takes a link for what it leads to, and
        // cannot remove a FIFO (the windows launcher falls back to a run-unique
        // directory then, without waiting on it).
        bool posix_only;
    };
    // Replacing a file with a FIFO means a launcher that opens it to read would block;
    // run_bounded's deadline turns that into a failure.
    auto replace_by_fifo = [](const std::string &path) {
        unlink(path.c_str());
        mkfifo(path.c_str(), 0600);
    };
    // Each damage is applied to the directory that the previous row's run unpacked anew, so every
    // row starts from a complete copy.
    const damage damages[] = {
        {"a file deleted",
         [](const std::string &dir, const std::string &) {
             unlink((dir + "/data/note.txt").c_str());
         },
         false},
        {"a file truncated",
         [](const std::string &, const std::string &main) { truncate(main.c_str(), 100); }, false},
        {"a file grown",
         [](const std::string &dir, const std::string &) {
             write_file(dir + "/data/note.txt",
                        "longer\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
         },
         false},
        {"the marker missing",
         [](const std::string &dir, const std::string &) {
             unlink((dir + "/.onefile-cache").c_str());
         },
         false},
        {"the marker cut short",
         [](const std::string &dir, const std::string &) {
             // The marker is cut to 40 bytes, so a marker that is present but incomplete must be
             // rejected.
             truncate((dir + "/.onefile-cache").c_str(), 40);
         },
         false},
        {"a file replaced by a directory",
         [](const std::string &dir, const std::string &) {
             unlink((dir + "/data/note.txt").c_str());
             mkdir((dir + "/data/note.txt").c_str(), 0700);
         },
         false},
        {"the main library overwritten, its size kept",
         [](const std::string &, const std::string &main) {
             // Zero bytes of the same size: a check on size alone would pass this copy.
             write_file(main, std::string(read_file(main).size(), '\0'));
         },
         false},
        {"the marker replaced by a FIFO",
         [&](const std::string &dir, const std::string &) {
             replace_by_fifo(dir + "/.onefile-cache");
         },
         true},
        {"a file replaced by a FIFO",
         [&](const std::string &dir, const std::string &) {
             replace_by_fifo(dir + "/data/note.txt");
         },
         true},
        {"a link in the directory's place",
         [&](const std::string &dir, const std::string &) {
             // The whole directory is replaced by a link to elsewhere; following it would read or
             // clear the user's folder.
             run_process({{"rm", "-rf", dir}, {}, "", ""});
             symlink(elsewhere.c_str(), dir.c_str());
         },
         true},
        {"a file in the directory's place",
         [&](const std::string &dir, const std::string &) {
             run_process({{"rm", "-rf", dir}, {}, "", ""});
             // A regular file stands where the directory belongs.
             write_file(dir, "planted\n");
         },
         true},
    };
    for (const damage &d : damages) {
        SCOPED_TRACE(d.what);
        // Rows marked posix_only are skipped under wine.
        if (d.posix_only && windows()) {
            continue;
        }
        d.cause(directory, main_library(directory));
        // Each repair keeps the same path: no sibling directory is made for a damaged copy that is
        // not in use.
        EXPECT_EQ(run_report(launcher), directory);
        // Unpacked anew: every file as packed (a file's inode number may come back).
        EXPECT_TRUE(read_file(main_library(directory)) == library) << "the damaged files were used";
        EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
        struct stat marker;
        // lstat, so a link or FIFO at the marker's place does not pass as a regular file.
        EXPECT_TRUE(lstat((directory + "/.onefile-cache").c_str(), &marker) == 0 &&
                    S_ISREG(marker.st_mode));
        // One entry: nothing of the damaged copy was left beside the repaired one.
        EXPECT_EQ(entries_of(folder).size(), 1u);
    }
    EXPECT_EQ(entries_of(elsewhere), std::vector<std::string>{"keep"});
}

// What the administrator's application may do to its kept files while it runs,
// which no permission stops: the next start unpacks once, beside the copy in use,
// and later starts use the fresh one.
TEST_P(CacheTest, ACopyChangedInPlaceWhileInUseIsReplacedOnceBesideIt) {
    // The test needs the exact key to name the "-1" sibling.
    std::string launcher = build_cached("app");
    std::string key = key_of(launcher);
    std::string directory = folder + "/" + key;
    ASSERT_EQ(run_report(launcher), directory);
    std::string mark = work + "/running";
    process_options options;
    // The probe sleeps and creates mark, holding the copy in use until it is killed below.
    options.argv = command(launcher, {"sleep", "120000", mark});
    options.environment = private_temp();
    options.environment.push_back({"WINEDEBUG", "-all"});
    running_process in_use = start_process(options);
    // The copy must be in use before it is changed, or the next run would simply repair it in
    // place.
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    std::string note = directory + "/data/note.txt";
    // Made writable before the append; the write-beside test shows the application's own write to
    // this file refused.
    chmod(note.c_str(), 0600);
    write_file(note, read_file(note) + "appended in place\n");

    std::string fresh = run_report(launcher);
    // The copy in use cannot be replaced, so the fresh one goes beside it, named key + "-1".
    EXPECT_EQ(fresh, folder + "/" + key + "-1");
    ino_t unpacked = inode_of(main_library(fresh));
    ASSERT_NE(unpacked, 0u);
    // Later runs find the fresh copy and use it, rather than unpacking yet again.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(run_report(launcher), fresh);
    }
    EXPECT_EQ(inode_of(main_library(fresh)), unpacked) << "unpacked again";
    // The damaged copy stays while the sleeping run still uses it.
    EXPECT_TRUE(path_exists(directory + "/.onefile-cache")) << "removed while in use";

    // SIGKILL ends the holder at once; finish_process collects it.
    kill(static_cast<pid_t>(in_use.id), SIGKILL);
    finish_process(in_use);
    // Once nobody uses it, the damaged copy goes, and the fresh one stays in use.
    EXPECT_TRUE(removed_by_a_later_run(launcher, directory));
    EXPECT_EQ(run_report(launcher), fresh);
    EXPECT_EQ(inode_of(main_library(fresh)), unpacked) << "unpacked again";
    // Only the fresh copy is left, and it keeps its "-1" name.
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{key + "-1"});
}

TEST_P(CacheTest, ARebuiltApplicationGetsItsOwnDirectoryAndTheOldOneGoesOnceUnused) {
    std::string launcher = build_cached("app");
    std::string old_directory = folder + "/" + key_of(launcher);
    ASSERT_EQ(run_report(launcher), old_directory);
    // Another payload: the same application with another file version text would
    // not do, the key being the payload's.
    write_file(make_app("probe") + "/data/extra.txt", "new in this version\n");
    // The key comes from the payload, and extra.txt changed it, so the rebuilt launcher must
    // report a different directory.
    std::string rebuilt = build_cached("rebuilt");
    std::string new_directory = folder + "/" + key_of(rebuilt);
    ASSERT_NE(new_directory, old_directory);

    // The old version still runs, and (POSIX) has closed every descriptor it did
    // not open itself, as a daemon does: its directory stays all the same.
    std::string mark = work + "/old-running";
    process_end old_run;
    // The old build runs in the background and creates mark. Natively it closes descriptors it did
    // not open, so the launcher cannot rely on an open handle to find that its copy is in use.
    std::thread old_thread([&] {
        old_run = run(launcher, {windows() ? "sleep" : "close-descriptors", "3000", mark},
                      private_temp());
    });
    // The old run must hold its copy before the launcher file is replaced.
    EXPECT_TRUE(wait_until([&] { return path_exists(mark); })) << "the old run never began";
    // The update puts the new build where the old one was.
    ASSERT_EQ(rename(rebuilt.c_str(), launcher.c_str()), 0);
    // What the folder holds beside: an unrelated directory, a sibling that a run
    // ended while it unpacked left (its marker written), and directories that only
    // look like a launcher's.
    mkdir((folder + "/keep").c_str(), 0700);
    // A sibling in the form an ended unpack leaves, with a copy of the real marker. It is not in
    // use and must be gone after the next run.
    std::string left = old_directory + "_AAAAAAAAAAA";
    mkdir(left.c_str(), 0700);
    write_file(left + "/.onefile-cache", read_file(old_directory + "/.onefile-cache"));
    // Look-alikes have launcher-like names but no marker, and carry the user's file; no run may
    // remove them.
    std::vector<std::string> look_alikes = {folder + "/0123456789abcdef0123456789abcdef",
                                            new_directory + "_BBBBBBBBBBB"};
    for (const std::string &look_alike : look_alikes) {
        mkdir(look_alike.c_str(), 0700);
        write_file(look_alike + "/mine.txt", "the user's\n");
    }
    EXPECT_EQ(run_report(launcher), new_directory);
    // The old copy stays while the old run uses it.
    EXPECT_TRUE(path_exists(old_directory + "/.onefile-cache")) << "removed while in use";
    EXPECT_FALSE(path_exists(left));
    old_thread.join();
    // Exit 0 from the old run: its directory stayed usable throughout.
    EXPECT_EQ(old_run.exit_code, 0) << old_run.err;

    EXPECT_EQ(run_report(launcher), new_directory);
    // Once the old run has ended, a run of the new build removes the old copy.
    EXPECT_TRUE(removed_by_a_later_run(launcher, old_directory));
    EXPECT_TRUE(path_exists(folder + "/keep"));
    for (const std::string &look_alike : look_alikes) {
        EXPECT_EQ(read_file(look_alike + "/mine.txt"), "the user's\n") << look_alike;
    }
}

TEST_P(CacheTest, ApplicationsThatShareAProductNameKeepEachOthersFiles) {
    // Two tools of the same name, in folders of their own, sharing one cache folder.
    std::string shared = target_path(work + "/shared");
    std::vector<std::string> options = {"--cache", "--target-dir", shared, "--product", "tool"};
    std::string first = build_launcher("probe", "first", options);
    write_file(make_app("probe") + "/data/extra.txt", "another application\n");
    std::string second = build_launcher("probe", "second", options);
    std::string first_directory = work + "/shared/" + key_of(first);
    // Different keys put the two copies in different directories under the same product folder.
    ASSERT_NE(key_of(first), key_of(second));

    ASSERT_EQ(run_report(first), first_directory);
    ino_t unpacked = inode_of(main_library(first_directory));
    ASSERT_EQ(run_report(second), work + "/shared/" + key_of(second));
    // The second launcher's run leaves the first's copy alone while the first launcher still
    // exists.
    EXPECT_TRUE(path_exists(first_directory + "/.onefile-cache")) << "removed by the other";
    EXPECT_EQ(run_report(first), first_directory);
    EXPECT_EQ(inode_of(main_library(first_directory)), unpacked) << "unpacked again";

    // A launcher that is gone leaves nothing to keep its files for.
    unlink(first.c_str());
    EXPECT_TRUE(removed_by_a_later_run(second, first_directory));
}

// Sets a directory's modification time, the mark of its last use, days back.
void age(const std::string &path, int days) {
    // UTIME_OMIT keeps the access time; only the modification time goes back. days is widened to
    // long before multiplying. A failing ASSERT returns from age only, and the test goes on.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - days * 24L * 3600, 0}};
    // AT_SYMLINK_NOFOLLOW sets the time of a link itself, not of what it leads to.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_P(CacheTest, CopiesUnusedForThirtyDaysGoWhileInUseOrRecentOnesStay) {
    // Two tools sharing one folder, as in the test above.
    std::string shared = target_path(work + "/shared");
    std::vector<std::string> options = {"--cache", "--target-dir", shared, "--product", "tool"};
    std::string first = build_launcher("probe", "first", options);
    write_file(make_app("probe") + "/data/extra.txt", "another application\n");
    std::string second = build_launcher("probe", "second", options);
    std::string first_directory = work + "/shared/" + key_of(first);
    ASSERT_EQ(run_report(first), first_directory);
    ASSERT_EQ(run_report(second), work + "/shared/" + key_of(second));

    // Used 29 days ago: it stays.
    age(first_directory, 29);
    // 29 days is under the thirty-day limit, so the second launcher's run keeps it.
    run_report(second);
    EXPECT_TRUE(path_exists(first_directory + "/.onefile-cache"));
    // In use, whatever its mark says: it stays.
    std::string mark = work + "/running";
    process_end held;
    std::thread running([&] { held = run(first, {"sleep", "3000", mark}, private_temp()); });
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    // Aged while held: 31 days is past the limit, but use wins.
    age(first_directory, 31);
    run_report(second);
    EXPECT_TRUE(path_exists(first_directory + "/.onefile-cache")) << "removed while in use";
    running.join();
    EXPECT_EQ(held.exit_code, 0) << held.err;
    // Its run marked it used again: aged once more, it goes once nobody holds it.
    age(first_directory, 31);
    EXPECT_TRUE(removed_by_a_later_run(second, first_directory));
    // Only the second launcher's copy remains in the shared folder.
    EXPECT_EQ(entries_of(work + "/shared"), std::vector<std::string>{key_of(second)});
}

TEST_P(CacheTest, CopiesOfOtherProductsAreReclaimedByAnyLaunchersRun) {
    if (windows()) {
        GTEST_SKIP() << "wine's cache folder lies in its prefix, shared by every test";
    }
    // root is the per-user cache folder; each product gets root/<product>/<key>.
    std::string xdg = work + "/xdg", root = xdg + "/onefile";
    environment_list environment = {{"XDG_CACHE_HOME", xdg}, {"TMPDIR", temp}};
    struct product {
        const char *name;
        std::string launcher, directory;
    };
    // Each product's extra.txt differs, so every launcher has a payload, and a key, of its own.
    std::vector<product> products = {{"gone", "", ""}, {"old", "", ""}, {"kept", "", ""}};
    for (product &p : products) {
        write_file(make_app("probe") + "/data/extra.txt", std::string(p.name) + "\n");
        p.launcher = build_launcher("probe", p.name, {"--cache", "--product", p.name});
        p.directory = root + "/" + p.name + "/" + key_of(p.launcher);
        process_end first = run(p.launcher, {"report"}, environment);
        ASSERT_EQ(directory_of(field(first.out, "main")), p.directory) << first.err;
    }
    // What only looks like a launcher's copy, in another product's folder.
    std::string look_alike = root + "/kept/0123456789abcdef0123456789abcdef";
    mkdir(look_alike.c_str(), 0700);
    write_file(look_alike + "/mine.txt", "the user's\n");
    age(look_alike, 400);

    // gone loses its launcher, and old's copy is past thirty days.
    unlink(products[0].launcher.c_str());
    age(products[1].directory, 31);
    // The folders of other products are swept once a day: the last sweep was today.
    process_end next = run(products[2].launcher, {"report"}, environment);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    // The sweep already ran today, so gone's copy is still there.
    EXPECT_TRUE(path_exists(products[0].directory));
    // Moving root's modification time two days back is what lets the next run sweep again.
    age(root, 2);
    next = run(products[2].launcher, {"report"}, environment);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_FALSE(path_exists(products[0].directory)) << "its launcher is gone";
    EXPECT_FALSE(path_exists(products[1].directory)) << "unused for 31 days";
    // kept's own copy, just used, stays.
    EXPECT_TRUE(path_exists(products[2].directory + "/.onefile-cache"));
    EXPECT_EQ(read_file(look_alike + "/mine.txt"), "the user's\n");
}

TEST_P(CacheTest, ALauncherThatTheApplicationStartsIsAParentOfItsOwn) {
    std::string launcher = build_cached("app");
    std::string other = build_launcher("probe", "other");
    // The cached launcher's application starts other, a launcher built without --cache, which
    // reports its own main library.
    process_end result = run_bounded(launcher, {"rerun", target_path(other)}, private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    std::string main = field(result.out, "main");
    // other unpacks to a run-unique "onefile_" directory and removes it when it ends.
    EXPECT_NE(main.find("onefile_"), std::string::npos) << result.out;
    EXPECT_FALSE(path_exists(local_path(directory_of(main)))) << "left behind";
}

TEST_P(CacheTest, FirstRunsAtTheSameMomentMakeOneCompleteDirectory) {
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    // Fewer concurrent first runs under wine: 8 there, 20 natively. Each one exits with its own
    // index.
    const int count = windows() ? 8 : 20;
    std::vector<std::string> seen(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // Every thread writes only its own seen[i], so no lock is needed.
        threads.emplace_back([&, i] { seen[i] = run_report(launcher, i); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(seen[i], directory) << i;
    }
    // Exactly one entry: the racing runs left no partial or sibling directories.
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{key_of(launcher)});
    EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
}

TEST_P(CacheTest, ALauncherStartedByTheApplicationUsesTheSameDirectoryAndLeavesIt) {
    std::string launcher = build_cached("app");
    std::string directory = folder + "/" + key_of(launcher);
    // The probe starts the same launcher again, and the child reports its main library.
    process_end result = run(launcher, {"rerun"}, private_temp());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(local_path(directory_of(field(result.out, "main"))), directory);
    // The nested launcher must not remove the copy that its parent uses.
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
        // Each row starts without the folder or the link targets of earlier rows.
        run_process({{"rm", "-rf", folder, work + "/open", work + "/theirs"}, {}, "", ""});
        for (std::string command : s.commands) {
            // Replaces every F and W with the folder or work path, e.g. "mkdir -m 0777 F" becomes
            // "mkdir -m 0777 " + folder. at skips past the inserted text, so an F or W inside
            // work's own path is not replaced again.
            for (size_t at = 0; (at = command.find_first_of("FW", at)) != std::string::npos;) {
                const std::string &with = command[at] == 'F' ? folder : work;
                command.replace(at, 1, with);
                at += with.size();
            }
            // Each command runs through sh -c; a failed setup ends the test here.
            ASSERT_EQ(run_process({{"sh", "-c", command}, {}, "", ""}).exit_code, 0) << command;
        }
        // Said on every start: nothing of the user's there could note that it was.
        for (int run = 0; run < 2; ++run) {
            process_end result = run_bounded(launcher, {"report"}, private_temp());
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(result.err, "Warning, the folder '" + folder +
                                      "' for this program's kept files is not the user's own "
                                      "or others may change it; every start unpacks them anew.\n");
            std::string directory = field(result.out, "main");
            // 9 is the length of "/onefile_": main must lie in a run-unique directory directly
            // under temp.
            EXPECT_EQ(directory.compare(0, temp.size() + 9, temp + "/onefile_"), 0) << directory;
        }
        // The fallback directory is removed when the run ends, and nothing at all is written to
        // the unsafe folder.
        EXPECT_EQ(entries_of(temp), std::vector<std::string>{}) << "the fallback was left";
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
    }
    // Cleared so the folder can be made again as a mount point.
    run_process({{"rm", "-rf", folder, work + "/open", work + "/theirs"}, {}, "", ""});

    // A folder whose file system cannot run programs.
    mkdir(folder.c_str(), 0700);
    // mkdir has already run. The test skips without root, or when the noexec tmpfs of 4 MB cannot
    // be mounted.
    if (geteuid() != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, "size=4m,mode=0700") != 0) {
        GTEST_SKIP() << "a noexec file system can be mounted only by root";
    }
    // Said by the first start only.
    std::vector<process_end> ends;
    for (int run = 0; run < 2; ++run) {
        ends.push_back(run_bounded(launcher, {"report"}, private_temp()));
    }
    // Read before unmounting, because the entries live on the tmpfs.
    std::vector<std::string> left = entries_of(folder);
    // MNT_DETACH detaches the mount even if something still has it open.
    umount2(folder.c_str(), MNT_DETACH);
    for (const process_end &end : ends) {
        std::string directory = field(end.out, "main");
        EXPECT_EQ(directory.compare(0, temp.size() + 9, temp + "/onefile_"), 0) << directory;
    }
    EXPECT_EQ(ends[0].err, "Warning, the folder '" + folder +
                               "' for this program's kept files does not allow running "
                               "programs; every start unpacks them anew.\n");
    // The second start is silent.
    EXPECT_EQ(ends[1].err, "");
    // The single entry in the folder is the notice; no copy was kept there.
    EXPECT_EQ(left, std::vector<std::string>{".onefile-notice"});
}

TEST_P(CacheTest, AFolderThatIsALinkToTheUsersOwnIsUsedWhereItLeads) {
    if (windows()) {
        GTEST_SKIP() << "a link is wine's business under wine";
    }
    std::string launcher = build_cached("app");
    mkdir((work + "/real").c_str(), 0700);
    ASSERT_EQ(symlink((work + "/real").c_str(), folder.c_str()), 0);
    // The copy lands under the link's target, work/real, with the key as its name.
    EXPECT_EQ(run_report(launcher), work + "/real/" + key_of(launcher));
}

TEST_P(CacheTest, ALinkAnotherUserPlantedOnTheWayIsNeverFollowed) {
    if (windows() || geteuid() != 0) {
        GTEST_SKIP() << "links of another user, made natively by root";
    }
    // The launcher keeps its files in a shared folder (as '{TEMP}/toolcache' would),
    // where another user has planted a link to this user's project.
    std::string launcher = build_launcher(
        "probe", "app", {"--cache", "--target-dir", "{PROGRAM_DIR}/shared/toolcache"});
    // The look-alike in the project has a launcher-like name; it and mine.txt must survive both
    // rows.
    std::string project = work + "/project",
                look_alike = project + "/0123456789abcdef0123456789abcdef";
    struct setting {
        const char *what;
        mode_t shared_mode;
        uid_t link_owner;
    };
    const setting settings[] = {
        {"another user's link in a sticky folder", 01777, 4242},
        {"this user's link in a folder others may write", 0777, geteuid()},
    };
    for (const setting &s : settings) {
        SCOPED_TRACE(s.what);
        run_process({{"rm", "-rf", work + "/shared", project}, {}, "", ""});
        mkdir((work + "/shared").c_str(), 0700);
        chmod((work + "/shared").c_str(), s.shared_mode);
        mkdir(project.c_str(), 0700);
        mkdir(look_alike.c_str(), 0700);
        write_file(look_alike + "/mine.txt", "the user's\n");
        ASSERT_EQ(symlink(project.c_str(), (work + "/shared/toolcache").c_str()), 0);
        // lchown sets the owner of the link itself, not of the project it leads to.
        ASSERT_EQ(lchown((work + "/shared/toolcache").c_str(), s.link_owner, 0), 0);

        process_end result = run_bounded(launcher, {"report"}, private_temp());
        EXPECT_EQ(result.err, "Warning, the folder '" + work +
                                  "/shared/toolcache' for this program's kept files is not the "
                                  "user's own or others may change it; every start unpacks them "
                                  "anew.\n");
        std::string directory = field(result.out, "main");
        EXPECT_EQ(directory.compare(0, temp.size() + 9, temp + "/onefile_"), 0) << directory;
        // Nothing was unpacked into, or removed from, the project that the link leads to.
        EXPECT_EQ(entries_of(project),
                  std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
        EXPECT_EQ(read_file(look_alike + "/mine.txt"), "the user's\n");
    }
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
    // The application runs in the launcher's own process.
    pid_t pid = static_cast<pid_t>(atol(field(read_file(mark), "pid").c_str()));
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    running.join();
    // 128 + SIGINT (130 on Linux) is the exit status the test expects for a run ended by SIGINT.
    EXPECT_EQ(interrupted.exit_code, 128 + SIGINT);
    EXPECT_EQ(run_report(launcher), directory);
    // The interrupted run's copy was complete and is used as it stands.
    EXPECT_EQ(inode_of(main_library(directory)), unpacked) << "unpacked again";
}

TEST_P(CacheTest, AFullDiskFallsBackToATemporaryDirectoryAndLeavesNothingInTheFolder) {
    std::string app = make_app("probe");
    // 300000 bytes of data exceed the 200k tmpfs mounted below, so unpacking there must fail.
    write_file(app + "/data/big.bin", std::string(300000, 'x'));
    std::string launcher = build_launcher(
        "probe", "big",
        {"--cache", "--target-dir", std::string("{PROGRAM_DIR}") + separator() + "cache"});
    mkdir(folder.c_str(), 0700);
    // Mounted over the folder and skipped without root; the launcher was built before the mount.
    if (geteuid() != 0 || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=200k,mode=0700") != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    std::vector<process_end> ends;
    std::vector<std::vector<std::string>> left;
    for (int i = 0; i < 2; ++i) {
        ends.push_back(run_bounded(launcher, {"report"}, private_temp()));
        // Entries are read after each run while the small file system is still mounted.
        left.push_back(entries_of(folder));
    }
    umount2(folder.c_str(), MNT_DETACH);
    for (const process_end &end : ends) {
        EXPECT_EQ(end.exit_code, 0) << end.err;
        // Both runs still start, from a run-unique "onefile_" directory.
        EXPECT_NE(field(end.out, "main").find("onefile_"), std::string::npos) << end.out;
    }
    // Said once, and noted beside where the copy would have been.
    EXPECT_EQ(ends[0].err, "Warning, this program's files could not be kept in '" +
                               target_path(folder) +
                               "' (is the disk full?); the start unpacks them anew." +
                               (windows() ? "\r\n" : "\n"));
    EXPECT_EQ(ends[1].err, "");
    // After each run the folder holds only the notice; the partial copy was removed.
    EXPECT_EQ(left,
              (std::vector<std::vector<std::string>>{{".onefile-notice"}, {".onefile-notice"}}));
    if (!windows()) {
        EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
    }
    // With the tmpfs gone, the folder is back on the real disk and the run keeps its copy there.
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
    // With no --target-dir, the copy goes to $XDG_CACHE_HOME/onefile/<product>/<key>, spaces kept
    // in the product name.
    EXPECT_EQ(directory_of(field(result.out, "main")),
              work + "/xdg/onefile/Probe Product/" + key_of(launcher));
    struct stat info;
    ASSERT_EQ(stat((work + "/xdg/onefile").c_str(), &info), 0);
    // The onefile folder is made private to the user: 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The folder the variable names, however it spells it, from a first run on.
    mkdir((work + "/elsewhere").c_str(), 0700);
    // Each spelling must resolve to a plain path; elsewhere was created so that ".." passes
    // through a folder that exists.
    const std::pair<const char *, const char *> spellings[] = {
        {"//xdg2//", "/xdg2"}, {"/elsewhere/../xdg3", "/xdg3"}, {"/./xdg4/.", "/xdg4"}};
    for (const auto &[spelling, folder_name] : spellings) {
        SCOPED_TRACE(spelling);
        result = run(launcher, {"report"}, {{"XDG_CACHE_HOME", work + spelling}, {"TMPDIR", temp}});
        EXPECT_EQ(directory_of(field(result.out, "main")),
                  work + folder_name + "/onefile/Probe Product/" + key_of(launcher))
            << result.err;
    }
}

TEST_P(CacheTest, ATextThatNamesAFolderMustBeOneFoldersName) {
    struct row {
        std::vector<std::string> options;
        // Where a line is given, it is the fixed start of the packer's message, with the offending
        // text quoted.
        const char *line; // the start of the one line; null: packed
    };
    const row rows[] = {
        {{"--cache", "--product", ".."}, "--product '..': names a folder (the cache folder) but "},
        {{"--cache", "--product", "."}, "--product '.': names a folder (the cache folder) but "},
        {{"--cache", "--product", "a/b"},
         "--product 'a/b': names a folder (the cache folder) but "},
        {{"--cache", "--product", "/etc"},
         "--product '/etc': names a folder (the cache folder) but "},
        {{"--cache", "--product", "a\\b"},
         "--product 'a\\b': names a folder (the cache folder) but "},
        {{"--cache", "--product", "a\nb"},
         "--product 'a\\x0ab': names a folder (the cache folder) but "},
        {{"--cache", "--product", "CON"},
         "--product 'CON': names a folder (the cache folder) but "},
        {{"--cache", "--product", "x?y"},
         "--product 'x?y': names a folder (the cache folder) but "},
        {{"--target-dir", "{TEMP}/{PRODUCT}_{PID}", "--product", ".."},
         "--product '..': names a folder ({PRODUCT}) but "},
        {{"--target-dir", "{TEMP}/{company}_{PID}", "--company", "a/b"},
         "--company 'a/b': names a folder ({COMPANY}) but "},
        // Where no folder is named, the text is the version resource's alone.
        {{"--product", "a/b: the tool?"}, nullptr},
        {{"--cache", "--target-dir", "{TEMP}/tools", "--product", ".."}, nullptr},
        {{"--cache", "--product", "Tool 2.0 (beta)"}, nullptr},
    };
    std::string app = make_app("probe");
    for (const row &r : rows) {
        // Every row writes to the same output; a failing row must leave no file there.
        std::string out = work + "/packed" + target->exe_suffix;
        std::vector<std::string> arguments = r.options;
        arguments.insert(arguments.end(),
                         {"--main", std::string("probe") + target->library_suffix, "-o", out, app});
        process_end packed = pack(arguments);
        SCOPED_TRACE(packed.err);
        if (r.line == nullptr) {
            EXPECT_EQ(packed.exit_code, 0);
            continue;
        }
        EXPECT_EQ(packed.exit_code, 1);
        // rfind at position 0 checks that stderr starts with the message.
        EXPECT_EQ(packed.err.rfind(std::string("onefile-pack: ") + r.line, 0), 0u);
        // Exactly one newline: an embedded "\n" in a name must be escaped (as "\x0a") to keep the
        // message on one line.
        EXPECT_EQ(std::count(packed.err.begin(), packed.err.end(), '\n'), 1);
        EXPECT_FALSE(path_exists(out));
    }
}

TEST_P(CacheTest, AnApplicationThatWritesBesideItselfLeavesTheKeptFilesAsTheyWere) {
    if (windows()) {
        // The windows launcher's files carry the read-only attribute, which wine, run
        // here by the administrator, does not hold against it.
        GTEST_SKIP() << "wine as the administrator writes read-only files";
    }
    // Run as an ordinary user, so the kept files' permissions, not root's rights, are what is
    // tested.
    user_runs user = prepare_user_runs(false);
    std::string directory = user.home + "/xdg/onefile/tool/" + key_of(user.launcher);
    process_end wrote = run_as(user, {"write-beside"});
    ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
    // "refused": the application could not write over its kept note.txt.
    EXPECT_EQ(field(wrote.out, "note.txt"), "refused");
    ino_t unpacked = inode_of(main_library(directory));
    ASSERT_NE(unpacked, 0u);
    EXPECT_EQ(read_file(directory + "/data/note.txt"), "packed beside the main library\n");
    process_end next = run_as(user, {"report"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(local_path(directory_of(field(next.out, "main"))), directory);
    // The attempted write left the copy valid, so the next run uses it as it is.
    EXPECT_EQ(inode_of(main_library(directory)), unpacked) << "unpacked again";
}

// What an interpreter does with its bytecode, which no permission keeps the
// administrator from doing: a file written beside and renamed over a packed one.
TEST_P(CacheTest, AFileTheApplicationReplacedWholeLeavesLaterStartsWarm) {
    if (windows()) {
        GTEST_SKIP() << "a read-only file cannot be replaced on Windows";
    }
    // Run first as root, then, when root, as uid 4242.
    for (bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "as root" : "as a user");
        // Without root, the user row would repeat the first row exactly.
        if (!as_root && geteuid() != 0) {
            continue; // the same run as the first row
        }
        // Both rows start without an earlier row's cache or user folder.
        run_process({{"rm", "-rf", work + "/xdg", work + "/user"}, {}, "", ""});
        user_runs user = prepare_user_runs(as_root);
        std::string directory = user.home + "/xdg/onefile/tool/" + key_of(user.launcher);
        process_end replaced = run_as(user, {"replace-beside"});
        ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
        // The probe wrote a file beside note.txt and renamed it over the packed one.
        EXPECT_EQ(field(replaced.out, "note.txt"), "replaced");
        ino_t unpacked = inode_of(main_library(directory));
        ASSERT_NE(unpacked, 0u);
        for (int run = 0; run < 2; ++run) {
            process_end next = run_as(user, {"report"});
            ASSERT_EQ(next.exit_code, 0) << next.err;
            // The replaced file costs no warning and no re-unpack, on each of two runs.
            EXPECT_EQ(next.err, "");
            EXPECT_EQ(local_path(directory_of(field(next.out, "main"))), directory);
        }
        EXPECT_EQ(inode_of(main_library(directory)), unpacked) << "unpacked again";
        // The application's replacement is kept, not restored to the packed text.
        EXPECT_EQ(read_file(directory + "/data/note.txt"), "replaced by the application\n");
    }
}

TEST_P(CacheTest, TheUsersOwnRemovalClearsTheCache) {
    if (windows()) {
        GTEST_SKIP() << "rm is POSIX's";
    }
    user_runs user = prepare_user_runs(false);
    ASSERT_EQ(run_as(user, {"write-beside"}).exit_code, 0);
    ASSERT_TRUE(path_exists(user.home + "/xdg/onefile/tool/" + key_of(user.launcher)));
    // launcher false: rm itself runs as the user, not the launcher.
    process_end removed = run_as(user, {"rm", "-rf", user.home + "/xdg"}, false);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    // rm succeeds silently, so nothing in the kept tree keeps the user from removing it.
    EXPECT_EQ(removed.err, "");
    EXPECT_FALSE(path_exists(user.home + "/xdg"));
}

// The parameterised tests above are instantiated here for each target.
ONEFILE_FOR_BOTH_TARGETS(CacheTest);

} // namespace
