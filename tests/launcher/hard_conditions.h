// Built launchers under bad conditions, the helpers of the end-to-end tests that
// put them there: interrupted at any stage, short of disk, without their own file
// or their target directory, many at once, run by other users or in another PID
// namespace, signalled from outside. Each keeps its promises: a clear error and
// exit code 2, or the signal's own end, and no directory left wherever it removes it.
#pragma once

#include "tests/support/launcher_builds.h"
#include "tests/support/payload_fixture.h"
#include "tests/support/scenario_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sched.h> // unshare
#include <stdlib.h>
#include <set>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

typedef std::chrono::steady_clock clock_type;

// Started in a process group of its own, so that a signal reaches the launcher and
// its child together, as one from a terminal does; or, given a terminal, as the
// leader of a session of its own with that terminal as its controlling one and
// standard input. After 90 s its whole group is killed, so that a hang fails the
// test instead of stopping it.
inline running_process start_launcher(const std::vector<std::string> &argv,
                                      const environment_list &environment,
                                      const std::string &terminal = "") {
    process_options options = {argv, environment};
    options.input = "";
    options.terminal = terminal;
    options.own_group = true;
    options.deadline_seconds = 90;
    return start_process(options);
}

// A native launcher whose payload is large enough (about 320 MiB of mixed data in
// 32 files after the probe) that its unpacking lasts long enough to be caught in the
// act. Made once, on first use, for the whole test program.
class large_launcher : public ::testing::Environment {
  public:
    static std::string path() {
        if (instance->launcher.empty() || !path_exists(instance->launcher)) {
            instance->make();
        }
        return instance->launcher;
    }
    // The same payload packed with --cache, its files kept in "cache" beside it.
    static std::string cached_path() {
        path();
        return instance->cached;
    }
    void TearDown() override {
        if (!dir.empty()) {
            run_process({{"rm", "-rf", dir}, {}, "", ""});
        }
    }
    static large_launcher *instance;

  private:
    void make() {
        dir = make_scratch_directory("large");
        std::string app = dir + "/app";
        run_process({{"mkdir", "-p", app + "/data"}, {}, "", ""});
        run_process({{"cp", std::string(native_target.apps) + "/probe.so", app + "/"}, {}, "", ""});
        for (unsigned i = 0; i < 32; ++i) {
            write_file(app + "/data/part" + std::to_string(i), mixed_bytes(10 << 20, i + 1));
        }
        launcher = dir + "/large";
        process_end packed = run_process(
            {{ONEFILE_PACKER, "--quiet", "--level", "1", "--main", "probe.so", "-o", launcher, app},
             {},
             "",
             ""});
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        cached = dir + "/cached";
        packed = run_process({{ONEFILE_PACKER, "--quiet", "--level", "1", "--cache", "--target-dir",
                               "{PROGRAM_DIR}/cache", "--main", "probe.so", "-o", cached, app},
                              {},
                              "",
                              ""});
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        run_process({{"rm", "-rf", app}, {}, "", ""});
    }
    std::string dir, launcher, cached;
};

inline large_launcher *large_launcher::instance =
    static_cast<large_launcher *>(::testing::AddGlobalTestEnvironment(new large_launcher));

// The windows variant of a test that only the POSIX port can run shows as skipped.
#define SKIP_UNLESS_NATIVE(why)                                                                    \
    if (windows()) {                                                                               \
        GTEST_SKIP() << why;                                                                       \
    }

// A launcher test under bad conditions: natively, and the windows ones under wine.
class HardConditions : public LauncherBuilds {
  protected:
    // Whether dir goes once the run in the child role that uses it last ends: natively
    // that run removes it; a windows one cannot while its main library is loaded,
    // and a later run's sweep does (launcher_path is run for that).
    bool last_user_removes(const std::string &launcher_path, const std::string &dir) {
        return wait_until([&] {
            if (windows()) {
                run(launcher_path, {"report"});
            }
            return !path_exists(dir);
        });
    }

    void expect_nothing_left_in_temp() const {
        if (!windows()) {
            EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
        }
    }

    // The probe's launcher, mode 0755, in a work directory that others may pass through.
    std::string launcher_others_can_run() {
        chmod(work.c_str(), 0755);
        std::string launcher_path = build_launcher("probe");
        chmod(launcher_path.c_str(), 0755);
        return launcher_path;
    }
};

const int console_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Users without a password entry, for runs as someone other than the test (root).
const unsigned other_user = 54321;
const unsigned user_without_entry = 4242;

// The command that runs argv as uid, its group the same number and no others, with
// at most 64 processes of that user: a launcher that starts launchers without end
// stops there instead of filling the machine.
inline std::vector<std::string> as_user(unsigned uid, const std::vector<std::string> &argv) {
    std::vector<std::string> command = {"prlimit",
                                        "--nproc=64",
                                        "setpriv",
                                        "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid),
                                        "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

inline bool can_run_as_other_users() {
    return geteuid() == 0 && path_exists("/usr/bin/setpriv") && path_exists("/usr/bin/prlimit");
}

#define SKIP_UNLESS_OTHER_USERS()                                                                  \
    if (!can_run_as_other_users()) {                                                               \
        GTEST_SKIP() << "runs as another user need root and util-linux's setpriv and prlimit";     \
    }

// A new directory that belongs to uid, private to it.
inline std::string directory_of_user(const std::string &path, unsigned uid) {
    mkdir(path.c_str(), 0700);
    EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
    return path;
}

// The numbers of the signals that the probe's "signals" mode received, one a line.
inline std::string signals_received(const std::string &mark) {
    return read_file(mark + ".signals");
}
