// Interruption and clean-up: the removal schedule, the handled control types, the
// hand-over of a running child to the handler, and (POSIX) console signals.
#include "common/wide_text.h"
#include "launcher/child_handover.h"
#include "launcher/child_process.h"
#include "launcher/cleanup.h"
#include "launcher/fail_run.h"
#include "platform/platform.h"
#include "tests/support/scenario.h"
#include "tests/support/scenario_process.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <wchar.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

std::wstring widen(const std::string &ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string join(const std::string &directory, const char *name) {
    return directory + static_cast<char>(platform_separator) + name;
}

// Written under another name and renamed, so that a reader never sees it half done.
void write_marker(const std::string &path, const std::string &text) {
    write_file(path + ".part", text);
    rename((path + ".part").c_str(), path.c_str());
}

// The parent's target directory, as the launcher's main flow keeps it.
wchar_t target_directory[path_capacity];

// The directory the clean-up removes, and whether unpacking has begun.
void set_target_directory(const std::string &path, bool unpacking_started = true) {
    target_directory[0] = 0;
    wcscpy(target_directory, widen(path).c_str());
    watch_target_directory(target_directory);
    mark_unpacking_started(unpacking_started);
}

// A fresh target directory with a file in it.
std::string make_target_directory() {
    std::string directory = make_scratch_directory("target");
    write_file(join(directory, "inside"), "unpacked");
    return directory;
}

platform_path_kind target_kind() {
    return platform_path_kind_of(target_directory);
}

int removals;
void counting_removal(const wchar_t *path) {
    ++removals;
    platform_remove_tree(path);
}
void failing_removal(const wchar_t *) {
    ++removals;
}
void removal_leaving_a_file(const wchar_t *path) {
    ++removals;
    platform_remove_tree(path);
    char narrow[4096];
    platform_narrow_text(path, narrow, sizeof narrow);
    write_file(narrow, "a file of the same name");
}

class Cleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        set_target_directory(make_target_directory());
        removals = 0;
        platform_stand_in.remove_tree = counting_removal;
    }
    void TearDown() override {
        platform_stand_in = {};
        if (target_kind() == platform_path_directory) {
            platform_remove_tree(target_directory);
        } else {
            char narrow[4096];
            platform_narrow_text(target_directory, narrow, sizeof narrow);
            remove(narrow);
        }
        mark_unpacking_started(false);
    }
};

} // namespace

TEST_F(Cleanup, RemovalStopsOnceNoDirectoryOfTheNameIsLeft) {
    const struct {
        const char *trace;
        void (*removal)(const wchar_t *);
        int attempts;
        platform_path_kind left;
    } cases[] = {
        {"removed at the first attempt", counting_removal, 1, platform_path_none},
        {"a file of that name after the first attempt", removal_leaving_a_file, 1,
         platform_path_other},
        {"never removable: 21 attempts, about 2 s", failing_removal, 21, platform_path_directory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        TearDown();
        SetUp();
        platform_stand_in.remove_tree = c.removal;
        cleanup_child_and_directory();
        EXPECT_EQ(removals, c.attempts);
        EXPECT_EQ(target_kind(), c.left);
    }
}

TEST_F(Cleanup, HandlerCleansForTheFiveControlTypesOnly) {
    const uint32_t handled[] = {0, 1, 2, 5, 6};
    const uint32_t ignored[] = {3, 4, 7, 0xFFFFFFFFu};
    for (uint32_t type : ignored) {
        SCOPED_TRACE(type);
        EXPECT_EQ(console_control_handler(type), 0);
        EXPECT_EQ(removals, 0);
        EXPECT_EQ(target_kind(), platform_path_directory);
    }
    for (uint32_t type : handled) {
        SCOPED_TRACE(type);
        TearDown();
        SetUp();
        EXPECT_EQ(console_control_handler(type), 0);
        EXPECT_EQ(removals, 1);
        EXPECT_EQ(target_kind(), platform_path_none);
    }
}

TEST_F(Cleanup, InterruptionBeforeUnpackingRemovesNothing) {
    mark_unpacking_started(false);
    EXPECT_EQ(console_control_handler(0), 0);
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(target_kind(), platform_path_directory);
}

// The child of interrupted_parent: marks that it runs (with its process id), then
// ends by itself within the grace period, or not for a minute.
SCENARIO(child_sleeps) {
    std::vector<std::string> parts = split(argument, '|');
    write_marker(parts[1], std::to_string(platform_process_id()));
    if (parts[0] == "ends_in_grace") {
        platform_sleep_ms(1000);
        return 7;
    }
    platform_sleep_ms(60000);
    return 7;
}

// A parent whose console handler is called on a second thread while its child runs.
// Argument: the child's mode, the target directory and the child's marker.
SCENARIO(interrupted_parent) {
    std::vector<std::string> parts = split(argument, '|');
    set_target_directory(parts[1]);
    pass_scenario_to_children("child_sleeps", parts[0] + "|" + parts[2]);
    int handler_result = -1;
    std::thread interrupter([&] {
        if (wait_for_path(parts[2])) {
            handler_result = console_control_handler(0);
        }
    });
    uint32_t code = 0;
    end_run_on_failure(launch_child(target_directory, &code));
    interrupter.join();
    printf("code %lu\nhandler %d\ndirectory %s\n", static_cast<unsigned long>(code), handler_result,
           target_kind() == platform_path_none ? "gone" : "left");
    return 0;
}

TEST(Interruption, ChildIsGivenItsGraceThenEndedAndTheDirectoryRemoved) {
#ifdef _WIN32
    const std::string forced = "code 0"; // the exit code given to the forced end
#else
    const std::string forced = "code " + std::to_string(128 + SIGKILL);
#endif
    const struct {
        const char *mode;
        std::string code;
    } cases[] = {
        {"ends_in_grace", "code 7"},
        {"ignores", forced},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string target = make_target_directory();
        std::string markers = make_scratch_directory("markers");
        std::string marker = join(markers, "child");
        process_end result =
            run_scenario("interrupted_parent", std::string(c.mode) + "|" + target + "|" + marker);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.code + "\nhandler 0\ndirectory gone\n");
        remove(marker.c_str());
        platform_remove_tree(widen(markers).c_str());
    }
}

// A parent whose console handler ran just before its child would start (the
// directory made, the child not yet published). Argument: the target directory and
// the child's marker.
SCENARIO(start_after_cleanup) {
    std::vector<std::string> parts = split(argument, '|');
    set_target_directory(parts[0]);
    pass_scenario_to_children("child_sleeps", "ends_in_grace|" + parts[1]);
    int handler_result = console_control_handler(0);
    // The start comes after the clean-up; it may never return.
    std::thread([] {
        uint32_t code = 0;
        end_run_on_failure(launch_child(target_directory, &code));
    }).detach();
    bool started = false;
    for (int waited = 0; waited < 3000 && !started; waited += 50) {
        platform_sleep_ms(50);
        started = platform_path_kind_of(widen(parts[1]).c_str()) != platform_path_none;
    }
    printf("handler %d\nchild %s\ndirectory %s\n", handler_result, started ? "started" : "none",
           target_kind() == platform_path_none ? "gone" : "left");
    fflush(stdout);
    _Exit(0); // the starting thread stays where it is
}

TEST(Interruption, NoChildStartsOnceTheCleanUpHasBegun) {
    std::string target = make_target_directory();
    std::string markers = make_scratch_directory("markers");
    std::string marker = join(markers, "child");
    process_end result = run_scenario("start_after_cleanup", target + "|" + marker);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "handler 0\nchild none\ndirectory gone\n");
    platform_remove_tree(widen(target).c_str());
    platform_remove_tree(widen(markers).c_str());
}

#ifndef _WIN32

static std::string handler_marker;

static int marking_handler(uint32_t type) {
    write_marker(handler_marker, "entered");
    return console_control_handler(type);
}

// A parent with the console handler registered as the launcher registers it,
// interrupted by a signal from outside while its child runs. Argument: the target
// directory, the child's marker and the handler's marker.
SCENARIO(signalled_parent) {
    std::vector<std::string> parts = split(argument, '|');
    set_target_directory(parts[0]);
    handler_marker = parts[2];
    if (!platform_register_console_handler(marking_handler, pass_to_published_child)) {
        return 60;
    }
    pass_scenario_to_children("child_sleeps", "sleeps|" + parts[1]);
    uint32_t code = 0;
    end_run_on_failure(launch_child(target_directory, &code));
    // The child's end also lets this thread go on, and whichever end of the process
    // comes first decides how it ends: this one lingers, so that the handler's is seen.
    platform_sleep_ms(10000);
    printf("code %lu\n", static_cast<unsigned long>(code));
    return 50;
}

TEST(ConsoleSignals, ParentCleansUpThenEndsByTheSignal) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        std::string target = make_target_directory();
        std::string markers = make_scratch_directory("markers");
        std::string child_marker = join(markers, "child"), entered = join(markers, "handler");
        running_process parent =
            start_scenario("signalled_parent", target + "|" + child_marker + "|" + entered, {});
        bool child_runs = wait_for_path(child_marker);
        pid_t child = child_runs ? static_cast<pid_t>(atoi(read_file(child_marker).c_str())) : 0;
        kill(static_cast<pid_t>(parent.id), signal_number);
        bool handler_runs = child_runs && wait_for_path(entered);
        // The handler now waits for the child; it ends within the grace period.
        if (child > 0) {
            kill(child, SIGKILL);
        }
        if (!handler_runs) {
            kill(static_cast<pid_t>(parent.id), SIGKILL);
        }
        process_end end = finish_process(parent);
        EXPECT_TRUE(child_runs);
        EXPECT_TRUE(handler_runs);
        EXPECT_EQ(end.signal, signal_number) << end.out << end.err;
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(platform_path_kind_of(widen(target).c_str()), platform_path_none);
        platform_remove_tree(widen(target).c_str());
        platform_remove_tree(widen(markers).c_str());
    }
}

// A parent started with hang-ups ignored, as nohup starts a program: it and its
// child keep ignoring them.
SCENARIO(ignored_hangup_parent) {
    signal(SIGHUP, SIG_IGN);
    set_target_directory(argument);
    if (!platform_register_console_handler(console_control_handler, pass_to_published_child)) {
        return 60;
    }
    kill(getpid(), SIGHUP);
    pass_scenario_to_children("child_reports", "0");
    uint32_t code = 0;
    end_run_on_failure(launch_child(target_directory, &code));
    printf("parent code %lu\ndirectory %s\n", static_cast<unsigned long>(code),
           target_kind() == platform_path_directory ? "left" : "gone");
    return static_cast<int>(code);
}

TEST(ConsoleSignals, IgnoredHangUpStaysIgnoredInParentAndChild) {
    std::string target = make_target_directory();
    process_end end = finish_process(start_scenario("ignored_hangup_parent", target, {}));
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_NE(end.out.find("child hangup ignored\n"), std::string::npos) << end.out;
    EXPECT_NE(end.out.find("parent code 0\ndirectory left\n"), std::string::npos) << end.out;
    platform_remove_tree(widen(target).c_str());
}

#endif
