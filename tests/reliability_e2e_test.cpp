// Built launchers under bad conditions: interrupted at every stage, short of disk,
// without their own file or their target directory, many at once, and next to
// files planted where a careless launcher would look. Each keeps its promises: a
// clear error and exit code 2, or the signal's own end, and no directory left
// wherever it removes it.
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
#include <spawn.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Read in start_launcher to hand this process's whole environment on to the launcher.
extern char **environ;

namespace {

// A steady clock, so the deadlines below do not move when the wall clock is changed.
typedef std::chrono::steady_clock clock_type;

// The names in dir, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    // A missing or unreadable dir gives an empty list, so a temp folder that is gone reads as
    // nothing left.
    if (DIR *handle = opendir(dir.c_str())) {
        while (struct dirent *entry = readdir(handle)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(handle);
    }
    return names;
}

// Polls every millisecond, for at most 60 s, until ready() holds.
template <typename predicate> bool wait_until(predicate ready) {
    clock_type::time_point deadline = clock_type::now() + std::chrono::seconds(60);
    while (!ready()) {
        // Checked only after ready() fails, so a predicate that holds on the first call returns
        // true at once.
        if (clock_type::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

off_t size_of(const std::string &path) {
    struct stat info;
    // -1 when stat fails, so a missing file never compares equal to a real size; stat follows
    // links.
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A launcher started in a process group of its own, so that a signal reaches it
// and its child together, as one from a terminal does.
struct running_launcher {
    pid_t pid = 0;
    // Holds the files "out" and "err" that the launcher writes; finish_launcher reads them, then
    // removes the directory.
    std::string dir; // its standard streams
    // Start of the 90 s deadline in finish_launcher and of launcher_end::seconds.
    clock_type::time_point started;
};

struct launcher_end {
    // Stays -1 when the launcher was signalled instead, and then signal is set; one of the two
    // always holds after finish_launcher.
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal ended it
    std::string out, err;
    double seconds = 0;
};

running_launcher start_launcher(const std::vector<std::string> &argv,
                                const environment_list &environment) {
    running_launcher launcher;
    launcher.dir = make_scratch_directory("streams");
    // This process's variables first, then the entries of environment, which replace any of the
    // same name; the map also sorts them and keeps one value per name. With TMPDIR=/tmp here and
    // {"TMPDIR", temp} given, the launcher sees TMPDIR=temp.
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const char *equals = strchr(*entry, '=');
        // Split at the first '=', so a value that itself holds '=' stays whole.
        variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    for (const auto &entry : environment) {
        variables[entry.first] = entry.second;
    }
    std::vector<std::string> texts;
    for (const auto &entry : variables) {
        texts.push_back(entry.first + "=" + entry.second);
    }
    std::vector<char *> envp, args;
    for (std::string &text : texts) {
        // envp points into texts, which lives until this function returns, after posix_spawnp has
        // copied what it needs.
        envp.push_back(&text[0]);
    }
    envp.push_back(nullptr);
    // A copy, so args can hold the non-const char pointers posix_spawnp takes.
    std::vector<std::string> arguments = argv;
    for (std::string &argument : arguments) {
        args.push_back(&argument[0]);
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = launcher.dir + "/out", err = launcher.dir + "/err";
    // Standard input from /dev/null, so a launcher that reads input sees its end instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // No O_TRUNC is needed: launcher.dir was made fresh above, so these files start empty.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the launcher the leader of a new group whose id is its pid, which is what
    // kill(-launcher.pid, ...) in the tests relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The console signals as a terminal's user would have them, whatever this test
    // was started with (a background job ignores SIGINT, say).
    sigset_t console, none;
    sigemptyset(&console);
    sigemptyset(&none);
    for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaddset(&console, signal_number);
    }
    posix_spawnattr_setsigdefault(&attributes, &console);
    // An empty mask, so no signal blocked in this test process stays blocked in the launcher.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the group, default and mask settings above are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    launcher.started = clock_type::now();
    // posix_spawnp searches PATH only when args[0] holds no slash.
    int started =
        posix_spawnp(&launcher.pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(started, 0) << strerror(started);
    return launcher;
}

// Waits for the launcher's end; after 90 s its whole group is killed, so that a
// hang fails the test instead of stopping it.
launcher_end finish_launcher(const running_launcher &launcher) {
    launcher_end end;
    int status = 0;
    clock_type::time_point deadline = launcher.started + std::chrono::seconds(90);
    // WNOHANG returns 0 while the launcher still runs; the loop ends once it has been reaped.
    while (waitpid(launcher.pid, &status, WNOHANG) == 0) {
        if (clock_type::now() > deadline) {
            ADD_FAILURE() << "the launcher hangs";
            // A negative pid signals the whole group, so the launcher's child dies with it; after
            // the deadline this repeats every 2 ms until waitpid reaps it.
            kill(-launcher.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Measured from the start, so it includes the time before any signal was sent.
    end.seconds = std::chrono::duration<double>(clock_type::now() - launcher.started).count();
    if (WIFEXITED(status)) {
        end.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    // Read only after the launcher has ended, so the files hold all that it wrote.
    end.out = read_file(launcher.dir + "/out");
    end.err = read_file(launcher.dir + "/err");
    run_program({{"rm", "-rf", launcher.dir}, {}, "", ""});
    return end;
}

// A native launcher whose payload is large enough (about 320 MiB of mixed data in
// 32 files after the probe) that its unpacking lasts long enough to be caught in the
// act. Made once, on first use, for the whole test program.
class large_launcher : public ::testing::Environment {
  public:
    static std::string path() {
        // The launcher is made on the first call, and again if its file has gone, so a test that
        // removes it still leaves one for the next.
        if (instance->launcher.empty() || !path_exists(instance->launcher)) {
            instance->make();
        }
        return instance->launcher;
    }
    // Runs once, after every test in the program, and removes the launcher with its directory.
    void TearDown() override {
        if (!dir.empty()) {
            run_program({{"rm", "-rf", dir}, {}, "", ""});
        }
    }
    // Set during static initialisation; googletest owns the object it was handed.
    static large_launcher *instance;

  private:
    void make() {
        dir = make_scratch_directory("large");
        std::string app = dir + "/app";
        run_program({{"mkdir", "-p", app + "/data"}, {}, "", ""});
        // probe.so is the main library named to the packer below.
        run_program({{"cp", std::string(native_target.apps) + "/probe.so", app + "/"}, {}, "", ""});
        for (unsigned i = 0; i < 32; ++i) {
            // 32 files of 10 MiB (10 << 20 bytes) each, 320 MiB in all, each from its own seed i +
            // 1; part31, the last, is what the removal test checks in full.
            write_file(app + "/data/part" + std::to_string(i), mixed_bytes(10 << 20, i + 1));
        }
        launcher = dir + "/large";
        child_result packed = run_program(
            {{ONEFILE_PACKER, "--quiet", "--level", "1", "--main", "probe.so", "-o", launcher, app},
             {},
             "",
             ""});
        // After a failed pack the launcher file is missing, so the next path() call tries make()
        // again.
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        // Once packed, only the launcher is needed; the unpacked app is removed to save space.
        run_program({{"rm", "-rf", app}, {}, "", ""});
    }
    std::string dir, launcher;
};
// AddGlobalTestEnvironment returns the pointer it was given, so instance is the registered object.
large_launcher *large_launcher::instance =
    static_cast<large_launcher *>(::testing::AddGlobalTestEnvironment(new large_launcher));

// The windows variant of a test that only the POSIX port can run shows as skipped.
#define SKIP_UNLESS_NATIVE(why)                                                                    \
    if (windows()) {                                                                               \
        GTEST_SKIP() << why;                                                                       \
    }

// Each test runs once per target through ONEFILE_FOR_BOTH_TARGETS at the end of the file.
class Reliability : public LauncherBuilds {
  protected:
    void SetUp() override {
        LauncherBuilds::SetUp();
        temp = work + "/temp";
        // A fresh folder under work for each test, which private_temp hands to native launchers as
        // TMPDIR.
        mkdir(temp.c_str(), 0700);
    }

    // Natively, the launcher's temporary directory is ours to choose, so what it
    // leaves there shows. Wine keeps its own; the tests look for what the windows
    // launchers report instead.
    environment_list private_temp() const {
        // An empty list leaves the launcher's environment as this process's own.
        return windows() ? environment_list{} : environment_list{{"TMPDIR", temp}};
    }

    // Whether dir goes once the run in the child role that uses it last ends: natively
    // that run removes it; a windows one cannot while its main library is loaded,
    // and a later run's sweep does (launcher_path is run for that).
    bool last_user_removes(const std::string &launcher_path, const std::string &dir) {
        // Up to 60 s; under windows each poll starts a new run of launcher_path so that its sweep
        // can take the directory.
        return wait_until([&] {
            if (windows()) {
                run(launcher_path, {"report"});
            }
            return !path_exists(dir);
        });
    }

    void expect_nothing_left_in_temp() const {
        // Under wine temp is never handed to the launcher, so an empty temp there would prove
        // nothing.
        if (!windows()) {
            EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
        }
    }

    std::string temp;
};

// The signals each interruption test sends to the launcher's group.
const int console_signals[] = {SIGINT, SIGTERM, SIGHUP};

TEST_P(Reliability, AnInterruptionBeforeTheChildRunsEndsByTheSignalAndLeavesNothing) {
    SKIP_UNLESS_NATIVE("POSIX signals; the windows handler is a console control handler");
    std::string large = large_launcher::path();
    for (int signal_number : console_signals) {
        for (bool unpacking : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (unpacking ? ", while unpacking" : ", at the start"));
            // The probe writes this file once the child runs, so its absence proves the child
            // never started.
            std::string mark = work + "/mark";
            // The large launcher, so that unpacking lasts long enough to be caught.
            running_launcher launcher =
                start_launcher({large, "sleep", "60000", mark}, private_temp());
            if (unpacking) {
                // An entry in temp means the target directory exists, so unpacking has begun.
                ASSERT_TRUE(wait_until([&] { return !entries_of(temp).empty(); }));
            }
            // Sent to the whole group, as a terminal would send it.
            kill(-launcher.pid, signal_number);
            launcher_end end = finish_launcher(launcher);
            // The launcher must end by the same signal, not by an exit code.
            EXPECT_EQ(end.signal, signal_number)
                << "exit code " << end.exit_code << ": " << end.err;
            expect_nothing_left_in_temp();
            EXPECT_FALSE(path_exists(mark)) << "the child ran: the signal came too late";
            unlink(mark.c_str());
            // Whatever was left is removed, so the next iteration starts from an empty temp; a
            // failure above is already recorded.
            for (const std::string &left : entries_of(temp)) {
                run_program({{"rm", "-rf", temp + "/" + left}, {}, "", ""});
            }
        }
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
            running_launcher launcher =
                start_launcher({launcher_path, ignored ? "ignore-signals" : "sleep", "60000", mark},
                               private_temp());
            // The mark appears only once the child runs, so the signal reaches a running child.
            ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
            // The target directory is the folder of the main library's path in the probe's report.
            std::string target_dir = directory_of(field(read_file(mark), "main"));
            clock_type::time_point signalled = clock_type::now();
            kill(-launcher.pid, signal_number);
            launcher_end end = finish_launcher(launcher);
            // Measured from the signal, not the start, so the 60 s sleep does not count.
            double seconds = std::chrono::duration<double>(clock_type::now() - signalled).count();
            EXPECT_EQ(end.signal, signal_number)
                << "exit code " << end.exit_code << ": " << end.err;
            EXPECT_FALSE(path_exists(target_dir));
            expect_nothing_left_in_temp();
            // A child that ignores the signal is given its 5 s before it is ended: a
            // lower bound only, which no load on the machine can make fail.
            if (ignored) {
                // A child that ignores the signal outlives it until the launcher ends it.
                EXPECT_GE(seconds, 5.0);
            }
            unlink(mark.c_str());
        }
    }
}

TEST_P(Reliability, AFullDiskEndsWithTheSystemsLineAndTheFilesWrittenStay) {
    SKIP_UNLESS_NATIVE(
        "wine's temporary directory is shared with the other tests under this prefix: "
        "a small file system there would starve them");
    std::string app = make_app("probe");
    // 4 MiB of data, more than the 1 MiB file system below can hold, so unpacking must fail part
    // way.
    write_file(app + "/data/large.bin", mixed_bytes(4 << 20, 7));
    std::string launcher_path = work + "/full";
    ASSERT_EQ(pack({"--main", "probe.so", "-o", launcher_path, app}).exit_code, 0);
    // Nothing between the mount and its undoing may end the test early.
    std::string tiny = work + "/tiny";
    mkdir(tiny.c_str(), 0700);
    // The tiny folder is made either way; mounting is only tried as root.
    if (geteuid() != 0 || mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    std::string mark = work + "/mark";
    // The probe would write mark only if the child started, which a full disk must prevent.
    child_result result = run(launcher_path, {"sleep", "0", mark}, {{"TMPDIR", tiny}});
    std::vector<std::string> left = entries_of(tiny);
    std::map<std::string, off_t> sizes;
    // Sizes are read before the unmount below, since the files vanish with the tmpfs.
    if (left.size() == 1) {
        for (const char *file : {"probe.so", "data/large.bin", "data/note.txt"}) {
            sizes[file] = size_of(tiny + "/" + left[0] + "/" + file);
        }
    }
    umount2(tiny.c_str(), MNT_DETACH);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Error 28 is ENOSPC; the text is the system's own line for it.
    EXPECT_EQ(result.err,
              "Error, couldn't unpack file to target path. ([Error 28] No space left on device)\n");
    // The target directory stays with what was written; nothing else was made.
    ASSERT_EQ(left.size(), 1u);
    // probe.so must be whole while large.bin is cut short: what was written stays as written.
    EXPECT_EQ(sizes["probe.so"], size_of(library_path("probe")));
    EXPECT_GT(sizes["data/large.bin"], 0);
    EXPECT_LT(sizes["data/large.bin"], 4 << 20);
    EXPECT_FALSE(path_exists(mark));
}

TEST_P(Reliability, ALauncherRemovedWhileItUnpacksCannotStartItsChild) {
    SKIP_UNLESS_NATIVE("no large windows launcher is made here; a windows parent whose file is "
                       "moved away is child_process_test's, under wine");
    std::string launcher_path = work + "/doomed";
    // A hard link, so removing it below leaves the shared large launcher in place.
    ASSERT_EQ(link(large_launcher::path().c_str(), launcher_path.c_str()), 0);
    running_launcher launcher = start_launcher({launcher_path, "sleep", "0"}, private_temp());
    // Waits until unpacking has begun, so the removal comes while the launcher still unpacks.
    ASSERT_TRUE(wait_until([&] { return !entries_of(temp).empty(); }));
    unlink(launcher_path.c_str());
    launcher_end end = finish_launcher(launcher);
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(end.out, "");
    // rfind(prefix, 0) == 0 tests only that err starts with the line; more may follow.
    EXPECT_EQ(
        end.err.rfind("Error, couldn't launch child ([Error 2] No such file or directory)\n", 0),
        0u)
        << end.err;
    // No clean-up follows a failed start: the unpacked directory stays.
    std::vector<std::string> left = entries_of(temp);
    ASSERT_EQ(left.size(), 1u);
    // part31 whole means unpacking finished before the child could not be started.
    EXPECT_EQ(size_of(temp + "/" + left[0] + "/data/part31"), 10 << 20);
}

TEST_P(Reliability, AChildWhoseTargetDirectoryIsGoneCannotLoadTheMainLibrary) {
    std::string launcher_path = build_launcher("probe");
    // A live parent instance of the same executable, whose id the child role takes.
    std::string mark = work + "/mark";
    environment_list environment = private_temp();
    if (windows()) {
        // Under wine this quiets its own messages, which would otherwise show up in the launcher's
        // err.
        environment.push_back({"WINEDEBUG", "-all"});
    }
    // The parent sleeps long enough for the child run below to finish while it still lives.
    running_launcher parent = start_launcher(
        command(launcher_path, {"sleep", windows() ? "15000" : "3000", target_path(mark)}),
        environment);
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    std::string report = read_file(mark);
    std::string parent_id = field(report, "parent");
    // A name of the launcher's directory form beside the parent's own target directory, built from
    // the same tokens given below, so the child looks for a folder that was never made.
    std::string missing = directory_of(directory_of(field(report, "main"))) +
                          (windows() ? "\\" : "/") + "onefile_" + parent_id + "_000000_nosuchdir00";
    // These variables make the run take the child role of the live parent.
    environment_list tokens = {{"QUARLO_ONEFILE_PARENT", parent_id},
                               {"QUARLO_ONEFILE_START", "1"},
                               {"QUARLO_ONEFILE_TIME_US", "000000"},
                               {"QUARLO_ONEFILE_RANDOM", "nosuchdir00"}};
    tokens.insert(tokens.end(), environment.begin(), environment.end());
    child_result child = run(launcher_path, {"report"}, tokens);
    // Reaped only after the child run, so the parent is alive throughout it.
    launcher_end parent_end = finish_launcher(parent);
    EXPECT_EQ(child.exit_code, 2);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err.rfind("Error, load DLL. ([Error ", 0), 0u) << child.err;
    // The child must fail on the missing folder, not make it.
    EXPECT_FALSE(path_exists(local_path(missing))) << "the child made " << missing;
    // The parent is unaffected by a failed child of its id.
    EXPECT_EQ(parent_end.exit_code, 0);
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, ManyLaunchersAtOnceEachGetTheirOwnDirectoryAndCode) {
    std::string launcher_path = build_launcher("probe");
    // Fewer runs under wine, where each is much slower.
    const int count = windows() ? 10 : 50;
    std::vector<child_result> results(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // Each thread writes only its own slot of results, which is sized before any thread
        // starts.
        threads.emplace_back([&, i] {
            // 100 + i is echoed as the exit code, so each result can be matched to its run.
            results[i] = run(launcher_path, {"report", std::to_string(100 + i)}, private_temp());
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::set<std::string> directories;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].exit_code, 100 + i) << results[i].err;
        std::string dir = directory_of(field(results[i].out, "main"));
        EXPECT_FALSE(dir.empty());
        directories.insert(dir);
        EXPECT_FALSE(path_exists(local_path(dir)));
    }
    // As many distinct directories as runs: no two runs shared one.
    EXPECT_EQ(directories.size(), static_cast<size_t>(count));
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, TheRemovalNeverFollowsALinkOutOfTheTargetDirectory) {
    SKIP_UNLESS_NATIVE("a link a windows application plants is wine's business under wine, "
                       "and so is the removal (its shell32)");
    std::string launcher_path = build_launcher("probe");
    std::string outside = work + "/outside";
    mkdir(outside.c_str(), 0700);
    mkdir((outside + "/inner").c_str(), 0700);
    write_file(outside + "/inner/keep.txt", "not the launcher's\n");
    // The probe plants a link to outside inside its target directory; removing that directory must
    // not reach through it.
    child_result result = run(launcher_path, {"link-out", outside}, private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The file under the link's target survives the removal.
    EXPECT_EQ(read_file(outside + "/inner/keep.txt"), "not the launcher's\n");
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, LibrariesAreNeverTakenFromTheCurrentDirectory) {
    // The decoy lies in the current directory only: the main library cannot load.
    std::string current = work + "/current";
    mkdir(current.c_str(), 0700);
    // The decoy library is placed only in the folder the launcher will run in.
    run_program({{"cp", library_path("decoy"), current + "/"}, {}, "", ""});
    std::string lonely = work + "/lonely" + target->exe_suffix;
    std::string main = std::string("uses_decoy") + target->library_suffix;
    ASSERT_EQ(pack({"--main", main, "-o", lonely, make_app("uses_decoy")}).exit_code, 0);
    // Run with current as its working directory, where the only decoy lies.
    child_result result = run(lonely, {}, private_temp(), current);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error, load DLL. ([Error ", 0), 0u) << result.err;
    // Beside the main library in the target directory, the same library loads.
    std::string app = make_app("uses_decoy");
    run_program({{"cp", library_path("decoy"), app + "/"}, {}, "", ""});
    std::string paired = work + "/paired" + target->exe_suffix;
    ASSERT_EQ(pack({"--main", main, "-o", paired, app}).exit_code, 0);
    result = run(paired, {}, private_temp(), current);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string out = result.out;
    // Windows output ends a line with "\r\n"; the '\r' is dropped, so "decoy answers 42\r\n"
    // compares as "decoy answers 42\n".
    if (out.size() >= 2 && out[out.size() - 2] == '\r') {
        out.erase(out.size() - 2, 1);
    }
    EXPECT_EQ(out, "decoy answers 42\n");
    expect_nothing_left_in_temp();
}

// Kills every process whose command line holds text: a launcher and its child
// alike, also where wine starts the child in a process group of its own.
void kill_processes_naming(const std::string &text) {
    for (const std::string &entry : entries_of("/proc")) {
        // Only numeric names in /proc are processes; entries such as "self" are skipped.
        if (entry.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // cmdline holds the arguments separated by NUL bytes; find still matches text within any
        // one of them.
        std::string command_line = read_file("/proc/" + entry + "/cmdline");
        if (command_line.find(text) != std::string::npos) {
            // SIGKILL gives no chance to clean up, so a killed launcher leaves its directory.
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
    // Longer under wine, where starting a run takes longer.
    const std::string milliseconds = windows() ? "20000" : "5000";
    // A run whose parent lives, a run whose parent was killed while its application
    // runs on, and a run killed whole, which leaves its directory behind.
    std::string live_mark = work + "/live", orphan_mark = work + "/orphan",
                killed_mark = work + "/killed";
    running_launcher live = start_launcher(
        command(launcher_path, {"sleep", milliseconds, target_path(live_mark)}), environment);
    running_launcher orphan = start_launcher(
        command(launcher_path, {"ignore-signals", milliseconds, target_path(orphan_mark)}),
        environment);
    running_launcher killed = start_launcher(
        command(launcher_path, {"sleep", "60000", target_path(killed_mark)}), environment);
    // All three children must be running before any is killed.
    for (const std::string *mark : {&live_mark, &orphan_mark, &killed_mark}) {
        ASSERT_TRUE(wait_until([&] { return path_exists(*mark); }));
    }
    auto directory_in = [&](const std::string &mark) {
        return local_path(directory_of(field(read_file(mark), "main")));
    };
    std::string live_dir = directory_in(live_mark), orphan_dir = directory_in(orphan_mark),
                killed_dir = directory_in(killed_mark);
    // Only the launcher's own pid: its child, which ignores signals, runs on without its parent.
    kill(orphan.pid, SIGKILL);
    // The launcher and its child, matched by their mark path, so the killed run's directory has no
    // user left.
    kill_processes_naming(target_path(killed_mark));
    // Reaping both makes sure they are gone before the new run sweeps.
    finish_launcher(orphan);
    finish_launcher(killed);
    // The killed run left its directory, so the sweep has something to remove.
    ASSERT_TRUE(path_exists(killed_dir));
    // Another user's directory of the same form is never touched.
    std::string foreign = temp + "/onefile_1_000000_AAAAAAAAAAA";
    // Made only natively and as root, owned by user 65534; with_foreign stays false when any step
    // fails.
    bool with_foreign = !windows() && geteuid() == 0 && mkdir(foreign.c_str(), 0700) == 0 &&
                        chown(foreign.c_str(), 65534, 65534) == 0;

    // This run's sweep must remove the killed run's directory and nothing still in use.
    child_result result = run(launcher_path, {"report"}, private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(path_exists(killed_dir));
    // The live run and the orphan's child still use their directories, so both stay.
    EXPECT_TRUE(path_exists(live_dir + "/data/note.txt"));
    EXPECT_TRUE(path_exists(orphan_dir + "/data/note.txt"));
    if (with_foreign) {
        EXPECT_TRUE(path_exists(foreign));
        rmdir(foreign.c_str());
    }
    launcher_end live_end = finish_launcher(live);
    EXPECT_EQ(live_end.exit_code, 0) << live_end.err;
    // The live run removes its own directory when it ends.
    EXPECT_FALSE(path_exists(live_dir));
    // The orphaned run's child is the directory's last user.
    EXPECT_TRUE(last_user_removes(launcher_path, orphan_dir));
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, ARunStartedFromInsideTheApplicationKeepsItsFilesUntilItEnds) {
    std::string launcher_path = build_launcher("probe");
    std::string mark = work + "/relaunched";
    // The probe starts a second run of the launcher from inside its application and returns.
    child_result result =
        run(launcher_path, {"relaunch", windows() ? "3000" : "1000", target_path(mark)},
            private_temp());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The relaunched run writes the mark once its child runs, after this run has ended.
    ASSERT_TRUE(wait_until([&] { return path_exists(mark); }));
    std::string report = read_file(mark);
    EXPECT_EQ(field(report, "note"), "packed beside the main library");
    // The relaunched run's directory goes only once that run ends.
    EXPECT_TRUE(last_user_removes(launcher_path, local_path(directory_of(field(report, "main")))));
    expect_nothing_left_in_temp();
}

TEST_P(Reliability, ATmpdirWhereProgramsCannotRunIsRefusedBeforeAnythingIsUnpacked) {
    SKIP_UNLESS_NATIVE("a file system mounted noexec is a POSIX matter");
    std::string launcher_path = build_launcher("probe");
    std::string noexec = work + "/noexec";
    mkdir(noexec.c_str(), 0700);
    // A noexec tmpfs at a fresh folder, mounted only as root; any other user skips.
    if (geteuid() != 0 || mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=4m") != 0) {
        GTEST_SKIP() << "a noexec file system can be mounted only by root";
    }
    child_result result = run(launcher_path, {"report"}, {{"TMPDIR", noexec}});
    // Read before the unmount, which takes the tmpfs and its entries away.
    std::vector<std::string> left = entries_of(noexec);
    umount2(noexec.c_str(), MNT_DETACH);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, programs cannot run from '" + noexec +
                              "'; TMPDIR can name another folder.\n");
    // The refusal comes before anything is written.
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Runs launcher with "report" in a mount namespace of its own, where each of
// noexec is covered by a file system that does not allow running programs.
launcher_end run_with_noexec_folders(const std::string &launcher,
                                     const std::vector<std::string> &noexec,
                                     const environment_list &environment,
                                     const std::string &streams) {
    launcher_end end;
    pid_t pid = fork();
    if (pid == 0) {
        // A new mount namespace, with / made private recursively, so the tmpfs mounts below stay
        // within this child and do not show outside it.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // Exit codes 90, 91 and 92 tell a failed setup apart from the launcher's own codes.
            _exit(90);
        }
        for (const std::string &folder : noexec) {
            // Mode 1777 gives the tmpfs the permissions a shared temporary folder usually has.
            if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, "size=4m,mode=1777") != 0) {
                _exit(91);
            }
        }
        for (const auto &entry : environment) {
            // This marker value asks for the variable to be removed, not set.
            if (entry.second == "\x01unset") {
                unsetenv(entry.first.c_str());
            } else {
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
            }
        }
        // O_TRUNC, since the same streams folder is used for every row.
        int out = open((streams + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((streams + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // execl does not search PATH, so launcher must be a path.
        execl(launcher.c_str(), launcher.c_str(), "report", static_cast<char *>(nullptr));
        _exit(92);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A signalled end reads as 128 plus the signal number, like a shell's.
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
    // The launcher is copied to outside as well, where no row's tmpfs hides it.
    run_program({{"cp", build_launcher("probe"), launcher_path}, {}, "", ""});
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
        // TMPDIR is unset in every row, so the launcher falls back on its chain.
        environment_list environment = {{"TMPDIR", "\x01unset"}};
        environment.insert(environment.end(), row.environment.begin(), row.environment.end());
        launcher_end end = run_with_noexec_folders(launcher_path, row.noexec, environment, outside);
        EXPECT_EQ(end.exit_code, 0) << end.err;
        std::string dir = directory_of(field(end.out, "main"));
        // The chosen folder is the parent of the run's target directory.
        EXPECT_EQ(directory_of(dir), row.chosen);
        EXPECT_FALSE(path_exists(dir));
    }
    // Runs that chose these folders removed their directories when they ended.
    EXPECT_EQ(entries_of(runtime), std::vector<std::string>{});
    EXPECT_EQ(entries_of(cache), std::vector<std::string>{});
    run_program({{"rm", "-rf", outside}, {}, "", ""});
}

TEST_P(Reliability, TmpdirIsNormalisedAndOneMissingOrTooLongIsNotUsedNorMade) {
    SKIP_UNLESS_NATIVE("TMPDIR is the POSIX port's; windows asks GetTempPathW");
    std::string launcher_path = build_launcher("probe");
    // Without TMPDIR the launcher uses its fallback, which the rows below expect for a TMPDIR it
    // rejects.
    child_result plain = run(launcher_path, {"report"}, {{"TMPDIR", "\x01unset"}});
    // The main library's folder is the target directory; its parent is the chosen folder.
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
        // The working directory is work, so a relative TMPDIR would resolve to work/relative,
        // which must not be made.
        child_result result = run(launcher_path, {"report"}, {{"TMPDIR", row.tmpdir}}, work);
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

// Instantiates every Reliability test for each target.
ONEFILE_FOR_BOTH_TARGETS(Reliability);

} // namespace
