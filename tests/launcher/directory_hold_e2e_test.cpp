// How a run holds the directory its application runs from, seen from outside:
// the application sees no process and no descriptor of the launcher's, where it
// runs as a container's first process too, and no later run removes a directory
// while a process runs from it, whatever the application does with its
// descriptors and whatever became of the launcher's own processes.
#include "tests/support/launcher_builds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

#define SKIP_UNLESS_NATIVE(why)                                                                    \
    if (windows()) {                                                                               \
        GTEST_SKIP() << why;                                                                       \
    }

// Starts the program named next with PR_SET_CHILD_SUBREAPER set, which it keeps
// across the exec, as service managers and some inits leave it.
const char subreaper_script[] = "import ctypes, os, sys\n"
                                "ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)\n"
                                "os.execv(sys.argv[1], sys.argv[1:])\n";

bool command_works(const std::vector<std::string> &argv) {
    return run_process({argv, {}, "", ""}).exit_code == 0;
}

class DirectoryHold : public LauncherBuilds {
  protected:
    void SetUp() override {
        LauncherBuilds::SetUp();
        // Descriptors that this test inherited are no launcher's: they stay out of its runs.
        for (const std::string &name : entries_of("/proc/self/fd")) {
            int number = atoi(name.c_str());
            if (number > 2) {
                fcntl(number, F_SETFD, FD_CLOEXEC);
            }
        }
    }

    // A launcher of the probe, its files kept in a folder beside it when cached; another
    // payload for each distinct text.
    std::string build(const std::string &stem, bool cached, const std::string &text = "") {
        if (!text.empty()) {
            write_file(make_app("probe") + "/data/extra.txt", text);
        }
        std::vector<std::string> options;
        if (cached) {
            options = {"--cache", "--target-dir", "{PROGRAM_DIR}/cache"};
        }
        return build_launcher("probe", stem, options);
    }

    process_end run_bounded(const std::vector<std::string> &argv) {
        process_options options = {argv, private_temp()};
        options.input = "";
        options.deadline_seconds = 60;
        return run_process(options);
    }

    // The directory the application that wrote mark runs from.
    std::string directory_in(const std::string &mark) {
        return directory_of(field(read_file(mark), "main"));
    }

    // Whether dir goes with a later run of launcher, once nothing runs from it.
    bool removed_by_a_later_run(const std::string &launcher, const std::string &dir) {
        return wait_until([&] {
            run_bounded({launcher, "report"});
            return !path_exists(dir);
        });
    }
};

TEST_P(DirectoryHold, AnApplicationThatWaitsForAllItsChildrenSeesOnlyItsOwn) {
    SKIP_UNLESS_NATIVE("POSIX process trees");
    const struct {
        const char *trace;
        std::vector<std::string> before;
    } settings[] = {
        {"started as usual", {}},
        {"the first process of a PID namespace",
         {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"}},
        {"under a child subreaper", {"python3", "-c", subreaper_script}},
        // A container's entrypoint behind an init that reaps whatever it inherits.
        {"behind tini as PID 1",
         {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "tini", "-s", "--"}},
        {"behind dumb-init as PID 1",
         {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "dumb-init", "--"}},
    };
    std::string cached = build("cached", true), plain = build("plain", false);
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.trace);
        if (!setting.before.empty()) {
            std::vector<std::string> probe = setting.before;
            probe.push_back("/bin/true");
            if (!command_works(probe)) {
                continue; // a new PID namespace needs root
            }
        }
        for (const std::string &launcher : {cached, cached, plain}) {
            SCOPED_TRACE(launcher);
            std::vector<std::string> argv = setting.before;
            argv.insert(argv.end(), {launcher, "wait-all"});
            process_end result = run_bounded(argv);
            EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
            EXPECT_EQ(result.out, "waited=1\n") << "a process it did not start, or a hang";
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_P(DirectoryHold, TheApplicationSeesOnlyTheDescriptorsItWasGiven) {
    SKIP_UNLESS_NATIVE("Windows applications see handles, not descriptor numbers");
    std::string cached = build("cached", true), plain = build("plain", false);
    const struct {
        const char *trace;
        const std::string &launcher;
    } runs[] = {
        {"a run-unique directory", plain},
        {"kept files, unpacked first", cached},
        {"kept files, used again", cached},
    };
    std::string listing = work + "/descriptors";
    for (const auto &r : runs) {
        SCOPED_TRACE(r.trace);
        process_end result = run_bounded({r.launcher, "descriptors", listing});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(read_file(listing), "0,1,2");
        unlink(listing.c_str());
    }
}

TEST_P(DirectoryHold, KeptFilesStayWhileAnApplicationThatClosedItsDescriptorsRunsFromThem) {
    SKIP_UNLESS_NATIVE("POSIX descriptors and system calls");
    // Ways a run's protection could be lost: the call that watches a process's end
    // refused (kernels before 5.3, a seccomp profile), and every other process of
    // the run killed (a helper that held the files, say).
    const std::vector<std::string> no_pidfd = {
        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pidfd_open:error=ENOSYS"};
    const struct {
        const char *trace;
        std::vector<std::string> before;
        bool kill_others;
    } settings[] = {
        {"as usual", {}, false},
        {"without pidfd_open", no_pidfd, false},
        {"with the run's other processes killed", {}, true},
    };
    int row = 0;
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.trace);
        ++row;
        if (!setting.before.empty()) {
            std::vector<std::string> probe = setting.before;
            probe.push_back("/bin/true");
            if (!command_works(probe)) {
                continue; // tracing refused here
            }
        }
        std::string launcher =
            build("old" + std::to_string(row), true, std::string("old ") + setting.trace);
        std::string update =
            build("new" + std::to_string(row), true, std::string("new ") + setting.trace);
        std::string mark = work + "/old-running" + std::to_string(row);
        std::vector<std::string> argv = setting.before;
        // Long enough for any machine's update run; ended once that is done.
        argv.insert(argv.end(), {launcher, "close-descriptors", "60000", mark});
        process_end old_run;
        std::thread old_thread([&] { old_run = run_bounded(argv); });
        EXPECT_TRUE(wait_until([&] { return path_exists(mark); })) << "the old run never began";
        std::string directory = directory_in(mark);
        std::string application = field(read_file(mark), "pid");
        if (setting.kill_others) {
            for (const std::string &entry : entries_of("/proc")) {
                std::string command_line = read_file("/proc/" + entry + "/cmdline");
                if (entry != application && command_line.find(mark) != std::string::npos) {
                    kill(atoi(entry.c_str()), SIGKILL);
                }
            }
        }
        // The update puts the new build where the old one was, and runs.
        ASSERT_EQ(rename(update.c_str(), launcher.c_str()), 0);
        process_end new_run = run_bounded({launcher, "report"});
        EXPECT_EQ(new_run.exit_code, 0) << new_run.err;
        EXPECT_NE(directory_of(field(new_run.out, "main")), directory);
        EXPECT_TRUE(path_exists(directory + "/.onefile-cache")) << "removed while in use";
        kill(atoi(application.c_str()), SIGTERM);
        old_thread.join();
        EXPECT_EQ(old_run.signal, SIGTERM) << old_run.exit_code << old_run.err;
        EXPECT_TRUE(removed_by_a_later_run(launcher, directory));
    }
}

// The files a background process runs from are kept while it lives, whether
// they are a run's own or kept ones, and go with a later run after its end.
TEST_P(DirectoryHold, ADaemonThatOutlivesItsRunKeepsItsFilesUntilItEnds) {
    SKIP_UNLESS_NATIVE("POSIX fork");
    const struct {
        const char *trace;
        bool cached;
    } launchers[] = {{"a run-unique directory", false}, {"kept files", true}};
    int row = 0;
    for (const auto &l : launchers) {
        SCOPED_TRACE(l.trace);
        ++row;
        std::string launcher =
            build("old" + std::to_string(row), l.cached, std::string("old ") + l.trace);
        std::string update =
            build("new" + std::to_string(row), l.cached, std::string("new ") + l.trace);
        std::string mark = work + "/daemon" + std::to_string(row);
        process_end started = run_bounded({launcher, "daemon", "60000", mark});
        EXPECT_EQ(started.exit_code, 0) << started.err;
        ASSERT_TRUE(wait_until([&] { return path_exists(mark); })) << "no daemon";
        std::string directory = directory_in(mark);
        std::string daemon = field(read_file(mark), "pid");
        ASSERT_EQ(rename(update.c_str(), launcher.c_str()), 0);
        process_end new_run = run_bounded({launcher, "report"});
        EXPECT_EQ(new_run.exit_code, 0) << new_run.err;
        EXPECT_TRUE(path_exists(directory + "/data/note.txt")) << "removed while in use";
        kill(atoi(daemon.c_str()), SIGKILL);
        // Ended, though perhaps not yet reaped by whatever adopted it.
        EXPECT_TRUE(wait_until([&] { return read_file("/proc/" + daemon + "/maps").empty(); }));
        EXPECT_TRUE(removed_by_a_later_run(launcher, directory));
    }
}

ONEFILE_FOR_BOTH_TARGETS(DirectoryHold);

} // namespace
