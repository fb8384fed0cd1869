// The application's process and its signals, end to end: signals sent to the
// parent, Ctrl+C on a terminal, a parent that is killed, an ignored signal inherited.
#include "tests/launcher/hard_conditions.h"

namespace {

class ChildProcessEndToEnd : public HardConditions {};

TEST_P(ChildProcessEndToEnd, TheExitCodeSurvivesAnInheritedIgnoredChildSignal) {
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

TEST_P(ChildProcessEndToEnd, SignalsSentToTheParentAloneReachTheChild) {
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

TEST_P(ChildProcessEndToEnd, CtrlCOnTheTerminalReachesTheApplicationOnce) {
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

TEST_P(ChildProcessEndToEnd, AChildWhoseParentIsKilledIsAskedToEnd) {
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

ONEFILE_FOR_BOTH_TARGETS(ChildProcessEndToEnd);

} // namespace
