// Built launchers under bad conditions: interrupted at every stage, short of disk,
// without their own file or their target directory, many at once, next to files
// planted where a careless launcher would look, run by other users or in another
// PID namespace, signalled from outside. Each keeps its promises: a clear error and
// exit code 2, or the signal's own end, and no directory left wherever it removes it.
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

namespace {

typedef std::chrono::steady_clock clock_type;

// Started in a process group of its own, so that a signal reaches the launcher and
// its child together, as one from a terminal does; or, given a terminal, as the
// leader of a session of its own with that terminal as its controlling one and
// standard input. After 90 s its whole group is killed, so that a hang fails the
// test instead of stopping it.
running_process start_launcher(const std::vector<std::string> &argv,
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
large_launcher *large_launcher::instance =
    static_cast<large_launcher *>(::testing::AddGlobalTestEnvironment(new large_launcher));

// The windows variant of a test that only the POSIX port can run shows as skipped.
#define SKIP_UNLESS_NATIVE(why)                                                                    \
    if (windows()) {                                                                               \
        GTEST_SKIP() << why;                                                                       \
    }

class Reliability : public LauncherBuilds {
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
};

const int console_signals[] = {SIGINT, SIGTERM, SIGHUP};

TEST_P(Reliability, AnInterruptionBeforeTheChildRunsEndsByTheSignalAndLeavesNothing) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows handler is a console control handler");
    std::string large = large_launcher::path();
    for (int signal_number : console_signals) {
        for (bool unpacking : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (unpacking ? ", while unpacking" : ", at the start"));
            std::string mark = work + "/mark";
            running_process launcher =
                start_launcher({large, "sleep", "60000", mark}, private_temp());
            if (unpacking) {
                ASSERT_TRUE(wait_until([&] { return !entries_of(temp).empty(); }));
            }
            kill(-launcher.id, signal_number);
            process_end end = finish_process(launcher);
            EXPECT_EQ(end.signal, signal_number)
                << "exit code " << end.exit_code << ": " << end.err;
            expect_nothing_left_in_temp();
            EXPECT_FALSE(path_exists(mark)) << "the child ran: the signal came too late";
            unlink(mark.c_str());
            for (const std::string &left : entries_of(temp)) {
                run_process({{"rm", "-rf", temp + "/" + left}, {}, "", ""});
            }
        }
    }
}

TEST_P(Reliability, AnInterruptedFirstCachedStartRemovesItsHalfFilledCopy) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows launcher defers its console events alike");
    std::string launcher = large_launcher::cached_path();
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
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
        expect_nothing_left_in_temp();
        run_process({{"rm", "-rf", folder, mark}, {}, "", ""});
    }
}

TEST_P(Reliability, AnInterruptionWhileTheChildRunsEndsItThenTheParentByTheSignal) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows handler is a console control handler");
    std::string launcher_path = build_launcher("probe");
    for (int signal_number : console_signals) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (ignored ? ", the child ignores it" : ", the child ends on it"));
            std::string mark = work + "/mark";
            running_process launcher =
                start_launcher({launcher_path, ignored ? "ignore-signals" : "sleep", "60000", mark},
                               private_temp());
            ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
            std::string target_dir = directory_of(field(read_file(mark), "main"));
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

// ---- Process identity, signals and the child's life ---------------------------------

// Users without a password entry, for runs as someone other than the test (root).
const unsigned other_user = 54321;
const unsigned user_without_entry = 4242;

// The command that runs argv as uid, its group the same number and no others, with
// at most 64 processes of that user: a launcher that starts launchers without end
// stops there instead of filling the machine.
std::vector<std::string> as_user(unsigned uid, const std::vector<std::string> &argv) {
    std::vector<std::string> command = {"prlimit",
                                        "--nproc=64",
                                        "setpriv",
                                        "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid),
                                        "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

bool can_run_as_other_users() {
    return geteuid() == 0 && path_exists("/usr/bin/setpriv") && path_exists("/usr/bin/prlimit");
}

#define SKIP_UNLESS_OTHER_USERS()                                                                  \
    if (!can_run_as_other_users()) {                                                               \
        GTEST_SKIP() << "runs as another user need root and util-linux's setpriv and prlimit";     \
    }

// A new directory that belongs to uid, private to it.
std::string directory_of_user(const std::string &path, unsigned uid) {
    mkdir(path.c_str(), 0700);
    EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
    return path;
}

// Runs of launchers as their users meet them: other users, other PID namespaces,
// signals from outside, a parent that dies.
class ProcessLife : public Reliability {
  protected:
    // The probe's launcher, mode 0755, in a work directory that others may pass through.
    std::string launcher_others_can_run() {
        chmod(work.c_str(), 0755);
        std::string launcher_path = build_launcher("probe");
        chmod(launcher_path.c_str(), 0755);
        return launcher_path;
    }
};

// The numbers of the signals that the probe's "signals" mode received, one a line.
std::string signals_received(const std::string &mark) {
    return read_file(mark + ".signals");
}

TEST_P(ProcessLife, ARunStartedByItsLauncherParentIsItsChildEvenWhenItCannotSeeIt) {
    SKIP_UNLESS_NATIVE("POSIX process identity");
    SKIP_UNLESS_OTHER_USERS();
    std::string launcher_path = launcher_others_can_run();
    std::string user_temp = directory_of_user(work + "/user_temp", other_user);
    const struct {
        const char *trace;
        mode_t mode;
        std::vector<std::string> before;
    } cases[] = {
        // Not readable by its user: the process is not dumpable, its /proc entries closed.
        {"a launcher file others may only run", 0711, {}},
        // Its own id is 1 there, and /proc/1/exe is the host's first process.
        {"a PID namespace that shows the host's /proc", 0755, {"unshare", "--pid", "--fork"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        if (!c.before.empty() &&
            run_process({{"unshare", "--pid", "--fork", "true"}, {}, "", ""}).exit_code != 0) {
            continue; // this machine allows no new PID namespace
        }
        chmod(launcher_path.c_str(), c.mode);
        std::vector<std::string> argv = c.before;
        std::vector<std::string> user_run = as_user(other_user, {launcher_path, "report", "5"});
        argv.insert(argv.end(), user_run.begin(), user_run.end());
        process_end result = run_process({argv, {{"TMPDIR", user_temp}}, "", ""});
        EXPECT_EQ(result.exit_code, 5) << result.err;
        EXPECT_EQ(result.err, "");
        // One application, run once: "main=" is reported a single time.
        EXPECT_NE(result.out.find("main=" + user_temp + "/onefile_"), std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("main=", result.out.find("main=") + 1), std::string::npos);
        EXPECT_EQ(entries_of(user_temp), std::vector<std::string>{});
    }
}

TEST_P(ProcessLife, TheChildRoleNeedsADirectoryOfItsOwnUserOpenToNoOtherUser) {
    SKIP_UNLESS_NATIVE("POSIX ownership; the windows child's directory is in a per-user folder");
    SKIP_UNLESS_OTHER_USERS();
    std::string launcher_path = launcher_others_can_run();
    // A live launcher of another user, whose variables a privileged shell inherited
    // (su without "-", sudo -E): the run as root is a parent with tokens of its own.
    std::string user_temp = directory_of_user(work + "/user_temp", other_user);
    std::string mark = directory_of_user(work + "/user_marks", other_user) + "/mark";
    running_process user_run = start_launcher(
        as_user(other_user, {launcher_path, "sleep", "20000", mark}), {{"TMPDIR", user_temp}});
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    std::string user_report = read_file(mark);
    std::string user_dir = directory_of(field(user_report, "main"));
    std::string name = user_dir.substr(user_dir.rfind('/') + 1);
    std::string parent_id = field(user_report, "parent");
    size_t time_at = std::string("onefile_").size() + parent_id.size() + 1;
    environment_list inherited = {{"TMPDIR", user_temp},
                                  {"QUARLO_ONEFILE_PARENT", parent_id},
                                  {"QUARLO_ONEFILE_START", "1"},
                                  {"QUARLO_ONEFILE_TIME_US", name.substr(time_at, 6)},
                                  {"QUARLO_ONEFILE_RANDOM", name.substr(time_at + 7)}};
    process_end root_run = run(launcher_path, {"report"}, inherited);
    kill(-user_run.id, SIGTERM);
    process_end user_end = finish_process(user_run);
    EXPECT_EQ(root_run.exit_code, 0) << root_run.err;
    std::string root_main = field(root_run.out, "main");
    EXPECT_NE(directory_of(root_main), user_dir) << "root loaded the other user's library";
    EXPECT_NE(field(root_run.out, "QUARLO_ONEFILE_PARENT"), parent_id);
    EXPECT_NE(field(root_run.out, "QUARLO_ONEFILE_RANDOM"), name.substr(time_at + 7));
    EXPECT_EQ(user_end.signal, SIGTERM);
    EXPECT_EQ(entries_of(user_temp), std::vector<std::string>{});

    // The child's own directory opened to others while the parent unpacks: a run
    // started by its launcher parent never takes the parent's part; it ends.
    std::string large = large_launcher::path();
    std::string large_mark = work + "/large_mark";
    running_process opened = start_launcher({large, "sleep", "0", large_mark}, private_temp());
    std::string target;
    ASSERT_TRUE(wait_until([&] {
        std::vector<std::string> made = entries_of(temp);
        target = made.empty() ? "" : temp + "/" + made[0];
        return !target.empty() && path_exists(target + "/data");
    }));
    chmod(target.c_str(), 0777);
    process_end opened_end = finish_process(opened);
    EXPECT_EQ(opened_end.exit_code, 2);
    EXPECT_EQ(opened_end.out, "");
    EXPECT_EQ(opened_end.err, "Error, couldn't launch child ([Error 1] Operation not permitted)\n");
    EXPECT_FALSE(path_exists(large_mark)) << "the application ran";
    expect_nothing_left_in_temp();
}

// The command that runs argv where /proc shows nothing (a chroot without it, a
// masked /proc): in a mount namespace of its own, an empty folder bound over it.
std::vector<std::string> without_proc(const std::string &empty,
                                      const std::vector<std::string> &argv) {
    std::vector<std::string> command = {
        "unshare", "--mount", "sh", "-c", "mount --bind \"$0\" /proc && exec \"$@\"", empty};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// The sanitizers' own runtime reads /proc (LeakSanitizer ends the run without it):
// runs without /proc are for the plain build.
bool can_mask_proc(const std::string &empty) {
#ifdef __SANITIZE_ADDRESS__
    (void)empty;
    return false;
#endif
    return geteuid() == 0 &&
           run_process({without_proc(empty, {"true"}), {}, "", ""}).exit_code == 0;
}

TEST_P(ProcessLife, WithoutProcARunFindsItsOwnFileOrEndsBeforeMakingAnything) {
    SKIP_UNLESS_NATIVE("/proc is a POSIX matter");
    std::string empty = work + "/empty";
    mkdir(empty.c_str(), 0755);
    if (!can_mask_proc(empty)) {
        GTEST_SKIP() << "masking /proc needs root and util-linux's unshare, and a build without "
                        "the sanitizers";
    }
    std::string plain = launcher_others_can_run();
    std::string cached = build_launcher("probe", "cached", {"--cache"});
    std::string cache = work + "/cache";
    for (const std::string &launcher_path : {plain, cached, plain, cached}) {
        SCOPED_TRACE(launcher_path);
        process_end end = run_process({without_proc(empty, {launcher_path, "report", "6"}),
                                       {{"TMPDIR", temp}, {"XDG_CACHE_HOME", cache}},
                                       "",
                                       ""});
        EXPECT_EQ(end.exit_code, 6) << end.err;
        EXPECT_EQ(end.err, "");
        EXPECT_EQ(field(end.out, "argv[0]"), launcher_path);
        std::string folder = launcher_path == plain ? temp : cache, main = field(end.out, "main");
        EXPECT_EQ(main.compare(0, folder.size(), folder), 0) << main;
        expect_nothing_left_in_temp();
    }

    // A launcher that its user may run but not read cannot be told apart from another
    // file there: the run says so and makes nothing.
    if (!can_run_as_other_users()) {
        return;
    }
    chmod(plain.c_str(), 0711);
    std::string user_temp = directory_of_user(work + "/user_temp", other_user);
    process_end end = run_process({without_proc(empty, as_user(other_user, {plain, "report"})),
                                   {{"TMPDIR", user_temp}},
                                   "",
                                   ""});
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err.compare(0, 46, "Error, couldn't find the launcher's own file ("), 0)
        << end.err;
    EXPECT_NE(end.err.find("/proc"), std::string::npos) << end.err;
    EXPECT_EQ(entries_of(user_temp), std::vector<std::string>{});
}

TEST_P(ProcessLife, ALauncherReplacedOrRemovedWhileItUnpacksStillStartsItsChild) {
    SKIP_UNLESS_NATIVE("no large windows launcher is made here; a windows launcher's file "
                       "cannot be replaced while it runs");
    std::string empty = work + "/empty";
    mkdir(empty.c_str(), 0755);
    const struct {
        const char *trace;
        bool replaced;
        bool without_proc;
    } rows[] = {
        {"replaced (mv -f)", true, false},
        {"removed", false, false},
        // The file it was started from is held open from the start.
        {"replaced, without /proc", true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        if (row.without_proc && !can_mask_proc(empty)) {
            continue;
        }
        bool replaced = row.replaced;
        std::string launcher_path = work + "/doomed";
        ASSERT_EQ(link(large_launcher::path().c_str(), launcher_path.c_str()), 0);
        std::vector<std::string> argv = {launcher_path, "report", "4"};
        running_process launcher =
            start_launcher(row.without_proc ? without_proc(empty, argv) : argv, private_temp());
        ASSERT_TRUE(wait_until([&] { return !entries_of(temp).empty(); }));
        if (replaced) {
            std::string update = work + "/update";
            write_file(update, "#!/bin/sh\nexit 99\n");
            chmod(update.c_str(), 0755);
            ASSERT_EQ(rename(update.c_str(), launcher_path.c_str()), 0);
        } else {
            unlink(launcher_path.c_str());
        }
        process_end end = finish_process(launcher);
        EXPECT_EQ(end.exit_code, 4) << end.err;
        EXPECT_EQ(end.err, "");
        // The application gets the path the launcher was started from.
        EXPECT_EQ(field(end.out, "argv[0]"), launcher_path);
        EXPECT_EQ(field(end.out, "argv[1]"), "report");
        expect_nothing_left_in_temp();
        unlink(launcher_path.c_str());
    }
}

TEST_P(ProcessLife, TheExitCodeSurvivesAnInheritedIgnoredChildSignal) {
    SKIP_UNLESS_NATIVE("SIGCHLD is POSIX");
    std::string launcher_path = build_launcher("probe");
    for (bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGCHLD ignored" : "SIGCHLD at its default");
        // exec keeps an ignored signal ignored, as bash's "trap '' CHLD" leaves it.
        std::string script = std::string(ignored ? "trap '' CHLD; " : "") + "exec \"$0\" \"$@\"";
        process_end result = run_process(
            {{"bash", "-c", script, launcher_path, "report", "7"}, private_temp(), "", ""});
        EXPECT_EQ(result.exit_code, 7) << result.err;
        // The application sees the disposition the launcher was started with.
        EXPECT_EQ(field(result.out, "sigchld"), ignored ? "ignored" : "default");
        expect_nothing_left_in_temp();
    }
}

TEST_P(ProcessLife, SignalsSentToTheParentAloneReachTheChild) {
    SKIP_UNLESS_NATIVE("POSIX signals; Windows gives the child its console events itself");
    std::string launcher_path = build_launcher("probe");
    // SIGQUIT's default end would write a core file.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const struct {
        int passed;    // sent to the parent first
        bool received; // by the child; otherwise the parent ignores it
    } cases[] = {
        {SIGTERM, true}, {SIGHUP, true},  {SIGINT, true},  {SIGQUIT, true},
        {SIGUSR1, true}, {SIGUSR2, true}, {SIGALRM, true}, {SIGPIPE, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(strsignal(c.passed));
        std::string mark = work + "/mark";
        running_process launcher =
            start_launcher({launcher_path, "signals", "60000", mark}, private_temp());
        ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
        std::string target_dir = directory_of(field(read_file(mark), "main"));
        std::string expected = std::to_string(c.passed) + "\n";
        kill(launcher.id, c.passed);
        bool ends_run =
            c.passed == SIGTERM || c.passed == SIGHUP || c.passed == SIGINT || c.passed == SIGQUIT;
        if (!ends_run) {
            // The parent keeps waiting for its child, which a SIGTERM then ends.
            if (c.received) {
                EXPECT_TRUE(wait_until([&] { return signals_received(mark) == expected; }));
            }
            kill(launcher.id, SIGTERM);
            expected = (c.received ? expected : "") + std::to_string(SIGTERM) + "\n";
        }
        process_end end = finish_process(launcher);
        EXPECT_EQ(end.signal, ends_run ? c.passed : SIGTERM)
            << "exit code " << end.exit_code << ": " << end.err;
        EXPECT_EQ(signals_received(mark), expected);
        EXPECT_FALSE(path_exists(target_dir));
        expect_nothing_left_in_temp();
        unlink(mark.c_str());
        unlink((mark + ".signals").c_str());
    }
}

TEST_P(ProcessLife, CtrlCOnTheTerminalReachesTheApplicationOnce) {
    SKIP_UNLESS_NATIVE("POSIX terminals; Windows gives the child its console events itself");
    std::string launcher_path = build_launcher("probe");
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) << strerror(errno);
    std::string mark = work + "/mark";
    running_process launcher =
        start_launcher({launcher_path, "signals", "60000", mark}, private_temp(), ptsname(master));
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    // The terminal sends SIGINT to its whole foreground group, the application too.
    ASSERT_EQ(write(master, "\x03", 1), 1);
    process_end end = finish_process(launcher);
    close(master);
    EXPECT_EQ(end.signal, SIGINT) << "exit code " << end.exit_code << ": " << end.err;
    EXPECT_EQ(signals_received(mark), std::to_string(SIGINT) + "\n");
    expect_nothing_left_in_temp();
    unlink((mark + ".signals").c_str());
}

TEST_P(ProcessLife, AChildWhoseParentIsKilledIsAskedToEnd) {
    SKIP_UNLESS_NATIVE("the parent-death signal is Linux's");
    std::string launcher_path = build_launcher("probe");
    std::string mark = work + "/mark";
    running_process launcher =
        start_launcher({launcher_path, "signals", "60000", mark}, private_temp());
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    kill(launcher.id, SIGKILL);
    process_end end = finish_process(launcher);
    EXPECT_EQ(end.signal, SIGKILL);
    // Nobody is left to clean up, but the application hears of it as of a SIGTERM:
    // once for each thread of the killed parent that it passes to on its way to a
    // new parent, as the kernel sends the parent-death signal per thread.
    EXPECT_TRUE(wait_until([&] { return signals_received(mark).rfind("15\n", 0) == 0; }))
        << signals_received(mark);
    std::string received = signals_received(mark);
    for (size_t at = 0; at < received.size(); at += 3) {
        EXPECT_EQ(received.substr(at, 3), "15\n") << received;
    }
    unlink((mark + ".signals").c_str());
}

TEST_P(ProcessLife, ARunWithoutHomeOrPasswordEntryGoesOnUnlessItsSpecNamesHome) {
    SKIP_UNLESS_NATIVE("HOME and the password database are POSIX's");
    SKIP_UNLESS_OTHER_USERS();
    std::string launcher_path = launcher_others_can_run();
    std::string user_temp = directory_of_user(work + "/user_temp", user_without_entry);
    // A container started with an arbitrary uid and an empty environment.
    auto run_without_home = [&](const std::string &launcher) {
        return run_process({as_user(user_without_entry,
                                    {"env", "-i", "TMPDIR=" + user_temp, launcher, "exit", "6"}),
                            {},
                            "",
                            ""});
    };
    process_end result = run_without_home(launcher_path);
    EXPECT_EQ(result.exit_code, 6) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries_of(user_temp), std::vector<std::string>{});
    // A spec that needs the home folder names itself instead.
    std::string home_launcher = build_launcher("probe", "home", {"--target-dir", "{HOME}/r_{PID}"});
    chmod(home_launcher.c_str(), 0755);
    result = run_without_home(home_launcher);
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{HOME}/r_{PID}'.\n");
}

ONEFILE_FOR_BOTH_TARGETS(ProcessLife);

TEST_P(Reliability, AFullDiskEndsWithTheSystemsLineAndLeavesTheDiskAsItWas) {
    SKIP_UNLESS_NATIVE(
        "wine's temporary directory is shared with the other tests under this prefix: "
        "a small file system there would starve them");
    std::string app = make_app("probe");
    write_file(app + "/data/large.bin", mixed_bytes(4 << 20, 7));
    std::string launcher_path = work + "/full";
    ASSERT_EQ(pack({"--main", "probe.so", "-o", launcher_path, app}).exit_code, 0);
    // Nothing between the mount and its undoing may end the test early.
    std::string tiny = work + "/tiny";
    mkdir(tiny.c_str(), 0700);
    if (geteuid() != 0 || mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    std::string mark = work + "/mark";
    // A second run meets the disk as the first found it, and fails alike.
    process_end results[2];
    for (process_end &result : results) {
        result = run(launcher_path, {"sleep", "0", mark}, {{"TMPDIR", tiny}});
    }
    std::vector<std::string> left = entries_of(tiny);
    umount2(tiny.c_str(), MNT_DETACH);
    for (const process_end &result : results) {
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(
            result.err,
            "Error, couldn't unpack file to target path. ([Error 28] No space left on device)\n");
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(path_exists(mark));
}

TEST_P(Reliability, ARunNamingALiveParentWhoseDirectoryIsGoneMakesNoDirectoryThere) {
    std::string launcher_path = build_launcher("probe");
    // A live parent instance of the same executable, whose id the child role takes.
    std::string mark = work + "/mark";
    environment_list environment = private_temp();
    if (windows()) {
        environment.push_back({"WINEDEBUG", "-all"});
    }
    running_process parent = start_launcher(
        command(launcher_path, {"sleep", windows() ? "15000" : "3000", target_path(mark)}),
        environment);
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    std::string report = read_file(mark);
    std::string parent_id = field(report, "parent");
    std::string missing = directory_of(directory_of(field(report, "main"))) +
                          (windows() ? "\\" : "/") + "onefile_" + parent_id + "_000000_nosuchdir00";
    environment_list tokens = {{"QUARLO_ONEFILE_PARENT", parent_id},
                               {"QUARLO_ONEFILE_START", "1"},
                               {"QUARLO_ONEFILE_TIME_US", "000000"},
                               {"QUARLO_ONEFILE_RANDOM", "nosuchdir00"}};
    tokens.insert(tokens.end(), environment.begin(), environment.end());
    process_end child = run(launcher_path, {"report"}, tokens);
    process_end parent_end = finish_process(parent);
    if (windows()) {
        // The child role, which windows cannot tell from a launcher's own child: the
        // line says that the folder is gone, not that a library did not load.
        EXPECT_EQ(child.exit_code, 2);
        EXPECT_EQ(child.out, "");
        EXPECT_EQ(child.err, "Error, the folder '" + missing +
                                 "' that this run's parent unpacked into is missing.\r\n");
    } else {
        // POSIX gives the child role only with a directory of its own user: a parent
        // with fresh tokens, started by no launcher parent.
        EXPECT_EQ(child.exit_code, 0) << child.err;
        EXPECT_NE(field(child.out, "QUARLO_ONEFILE_PARENT"), parent_id);
        EXPECT_NE(field(child.out, "QUARLO_ONEFILE_RANDOM"), "nosuchdir00");
    }
    EXPECT_FALSE(path_exists(local_path(missing))) << "the run made " << missing;
    EXPECT_EQ(parent_end.exit_code, 0);
    expect_nothing_left_in_temp();
}

// Each at once with the probe alone, and with a payload in frames large enough
// that every parent writes on its writer thread while its decoders decode: windows
// launchers once lost their main library before the child loaded it that way.
TEST_P(Reliability, ManyLaunchersAtOnceEachGetTheirOwnDirectoryAndCode) {
    std::string plain = build_launcher("probe");
    std::string app = make_app("probe");         // the same directory, a large file added
    std::string big = mixed_bytes(20 << 20, 21); // about 10 MiB packed
    write_file(app + "/data/big.bin", big);
    std::string framed = work + "/framed" + target->exe_suffix;
    process_end packed = pack({"--frame-size", "1M", "--main",
                               std::string("probe") + target->library_suffix, "-o", framed, app});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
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
            threads.emplace_back([&, i] {
                results[i] = run(c.launcher, {"report", std::to_string(100 + i)}, private_temp());
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        std::set<std::string> directories;
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].exit_code, 100 + i) << results[i].err;
            std::string dir = directory_of(field(results[i].out, "main"));
            EXPECT_FALSE(dir.empty());
            directories.insert(dir);
            EXPECT_FALSE(path_exists(local_path(dir)));
        }
        EXPECT_EQ(directories.size(), static_cast<size_t>(c.count));
        expect_nothing_left_in_temp();
    }
}

TEST_P(Reliability, TheRemovalNeverFollowsALinkOutOfTheTargetDirectory) {
    SKIP_UNLESS_NATIVE("a link a windows application plants is wine's business under wine, "
                       "and so is the removal (its shell32)");
    std::string launcher_path = build_launcher("probe");
    std::string outside = work + "/outside";
    mkdir(outside.c_str(), 0700);
    mkdir((outside + "/inner").c_str(), 0700);
    write_file(outside + "/inner/keep.txt", "not the launcher's\n");
    process_end result = run(launcher_path, {"link-out", outside}, private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(outside + "/inner/keep.txt"), "not the launcher's\n");
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, LibrariesAreNeverTakenFromTheCurrentDirectory) {
    // The decoy lies in the current directory only: the main library cannot load.
    std::string current = work + "/current";
    mkdir(current.c_str(), 0700);
    run_process({{"cp", library_path("decoy"), current + "/"}, {}, "", ""});
    std::string lonely = work + "/lonely" + target->exe_suffix;
    std::string main = std::string("uses_decoy") + target->library_suffix;
    ASSERT_EQ(pack({"--main", main, "-o", lonely, make_app("uses_decoy")}).exit_code, 0);
    process_end result = run(lonely, {}, private_temp(), current);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error, load DLL. ([Error ", 0), 0u) << result.err;
    // Beside the main library in the target directory, the same library loads.
    std::string app = make_app("uses_decoy");
    run_process({{"cp", library_path("decoy"), app + "/"}, {}, "", ""});
    std::string paired = work + "/paired" + target->exe_suffix;
    ASSERT_EQ(pack({"--main", main, "-o", paired, app}).exit_code, 0);
    result = run(paired, {}, private_temp(), current);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(without_carriage_returns(result.out), "decoy answers 42\n");
    expect_nothing_left_in_temp();
}

// Kills every process whose command line holds text: a launcher and its child
// alike, also where wine starts the child in a process group of its own.
void kill_processes_naming(const std::string &text) {
    for (const std::string &entry : entries_of("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command_line = read_file("/proc/" + entry + "/cmdline");
        if (command_line.find(text) != std::string::npos) {
            kill(atoi(entry.c_str()), SIGKILL);
        }
    }
}

TEST_P(Reliability, DirectoriesLeftBehindGoBeforeUnpackingAndThoseInUseStay) {
    std::string launcher_path = build_launcher("probe");
    environment_list environment = private_temp();
    if (windows()) {
        environment.push_back({"WINEDEBUG", "-all"});
    }
    const std::string milliseconds = windows() ? "20000" : "5000";
    // A run whose parent lives, a run whose parent was killed while its application
    // runs on, and a run killed whole, which leaves its directory behind.
    std::string live_mark = work + "/live", orphan_mark = work + "/orphan",
                killed_mark = work + "/killed";
    running_process live = start_launcher(
        command(launcher_path, {"sleep", milliseconds, target_path(live_mark)}), environment);
    running_process orphan = start_launcher(
        command(launcher_path, {"ignore-signals", milliseconds, target_path(orphan_mark)}),
        environment);
    running_process killed = start_launcher(
        command(launcher_path, {"sleep", "60000", target_path(killed_mark)}), environment);
    for (const std::string *mark : {&live_mark, &orphan_mark, &killed_mark}) {
        ASSERT_TRUE(wait_until([&] { return path_exists(*mark); }));
    }
    auto directory_in = [&](const std::string &mark) {
        return local_path(directory_of(field(read_file(mark), "main")));
    };
    std::string live_dir = directory_in(live_mark), orphan_dir = directory_in(orphan_mark),
                killed_dir = directory_in(killed_mark);
    kill(orphan.id, SIGKILL);
    kill_processes_naming(target_path(killed_mark));
    finish_process(orphan);
    finish_process(killed);
    ASSERT_TRUE(path_exists(killed_dir));
    // Another user's directory of the same form is never touched.
    std::string foreign = temp + "/onefile_1_000000_AAAAAAAAAAA";
    bool with_foreign = !windows() && geteuid() == 0 && mkdir(foreign.c_str(), 0700) == 0 &&
                        chown(foreign.c_str(), 65534, 65534) == 0;

    process_end result = run(launcher_path, {"report"}, private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(path_exists(killed_dir));
    EXPECT_TRUE(path_exists(live_dir + "/data/note.txt"));
    EXPECT_TRUE(path_exists(orphan_dir + "/data/note.txt"));
    if (with_foreign) {
        EXPECT_TRUE(path_exists(foreign));
        rmdir(foreign.c_str());
    }
    process_end live_end = finish_process(live);
    EXPECT_EQ(live_end.exit_code, 0) << live_end.err;
    EXPECT_FALSE(path_exists(live_dir));
    // The orphaned run's child is the directory's last user.
    EXPECT_TRUE(last_user_removes(launcher_path, orphan_dir));
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, ARunStartedFromInsideTheApplicationKeepsItsFilesUntilItEnds) {
    std::string launcher_path = build_launcher("probe");
    std::string mark = work + "/relaunched";
    process_end result =
        run(launcher_path, {"relaunch", windows() ? "3000" : "1000", target_path(mark)},
            private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    std::string report = read_file(mark);
    EXPECT_EQ(field(report, "note"), "packed beside the main library");
    EXPECT_TRUE(last_user_removes(launcher_path, local_path(directory_of(field(report, "main")))));
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, ATmpdirWhereProgramsCannotRunIsRefusedBeforeAnythingIsUnpacked) {
    SKIP_UNLESS_NATIVE("a file system mounted noexec is a POSIX matter");
    std::string launcher_path = build_launcher("probe");
    std::string noexec = work + "/noexec";
    mkdir(noexec.c_str(), 0700);
    if (geteuid() != 0 || mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=4m") != 0) {
        GTEST_SKIP() << "a noexec file system can be mounted only by root";
    }
    process_end result = run(launcher_path, {"report"}, {{"TMPDIR", noexec}});
    std::vector<std::string> left = entries_of(noexec);
    umount2(noexec.c_str(), MNT_DETACH);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, programs cannot run from '" + noexec +
                              "'; TMPDIR can name another folder.\n");
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Runs launcher with "report" in a mount namespace of its own, where each of
// noexec is covered by a file system that does not allow running programs.
process_end run_with_noexec_folders(const std::string &launcher,
                                    const std::vector<std::string> &noexec,
                                    const environment_list &environment,
                                    const std::string &streams) {
    process_end end;
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(90);
        }
        for (const std::string &folder : noexec) {
            if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, "size=4m,mode=1777") != 0) {
                _exit(91);
            }
        }
        for (const auto &entry : environment) {
            if (entry.second == "\x01unset") {
                unsetenv(entry.first.c_str());
            } else {
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
            }
        }
        int out = open((streams + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((streams + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execl(launcher.c_str(), launcher.c_str(), "report", static_cast<char *>(nullptr));
        _exit(92);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end.out = read_file(streams + "/out");
    end.err = read_file(streams + "/err");
    return end;
}

TEST_P(Reliability, WithoutAUsableTmpdirTheFirstFolderWhereProgramsRunIsChosen) {
    SKIP_UNLESS_NATIVE("a file system mounted noexec is a POSIX matter");
    if (geteuid() != 0 || !path_exists("/var/tmp")) {
        GTEST_SKIP() << "mount namespaces need root, and the chain here starts at /var/tmp";
    }
    // Outside /tmp, which the rows cover.
    std::string outside = directory_of(own_binary_path()) + "/fallback_" + std::to_string(getpid());
    std::string runtime = outside + "/runtime", cache = outside + "/cache";
    for (const std::string &dir : {outside, runtime, cache}) {
        mkdir(dir.c_str(), 0700);
    }
    std::string launcher_path = outside + "/app";
    run_process({{"cp", build_launcher("probe"), launcher_path}, {}, "", ""});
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
        environment_list environment = {{"TMPDIR", "\x01unset"}};
        environment.insert(environment.end(), row.environment.begin(), row.environment.end());
        process_end end = run_with_noexec_folders(launcher_path, row.noexec, environment, outside);
        if (end.exit_code == 90) {
            // In a chroot "/" is no mount point and cannot be made private: mounts
            // made here could then reach the system outside.
            run_process({{"rm", "-rf", outside}, {}, "", ""});
            GTEST_SKIP() << "no mount namespace of its own can be made here";
        }
        EXPECT_EQ(end.exit_code, 0) << end.err;
        std::string dir = directory_of(field(end.out, "main"));
        EXPECT_EQ(directory_of(dir), row.chosen);
        EXPECT_FALSE(path_exists(dir));
    }
    EXPECT_EQ(entries_of(runtime), std::vector<std::string>{});
    EXPECT_EQ(entries_of(cache), std::vector<std::string>{});
    run_process({{"rm", "-rf", outside}, {}, "", ""});
}

TEST_P(Reliability, TmpdirIsNormalisedAndOneMissingOrTooLongIsNotUsedNorMade) {
    SKIP_UNLESS_NATIVE("TMPDIR is the POSIX port's; windows asks GetTempPathW");
    std::string launcher_path = build_launcher("probe");
    process_end plain = run(launcher_path, {"report"}, {{"TMPDIR", "\x01unset"}});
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
        process_end result = run(launcher_path, {"report"}, {{"TMPDIR", row.tmpdir}}, work);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::string dir = directory_of(field(result.out, "main"));
        EXPECT_EQ(directory_of(dir), row.chosen);
        EXPECT_FALSE(path_exists(dir));
        if (!row.never_made.empty()) {
            EXPECT_FALSE(path_exists(row.never_made));
        }
    }
    expect_nothing_left_in_temp();
}

ONEFILE_FOR_BOTH_TARGETS(Reliability);

} // namespace
