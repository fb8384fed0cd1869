// A run finding its own file, end to end: without /proc, and with its file
// replaced or removed while it unpacks.
#include "tests/launcher/hard_conditions.h"

namespace {

class ExecutablePathEndToEnd : public HardConditions {};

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

TEST_P(ExecutablePathEndToEnd, WithoutProcARunFindsItsOwnFileOrEndsBeforeMakingAnything) {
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
    // Nothing shows which kept files are in use: the --cache launcher unpacks into a
    // run-unique directory as well, and its first run says why.
    const std::string told = "Warning, without /proc a run cannot tell which kept files are in "
                             "use; every start unpacks this program's files anew.\n";
    int cached_runs = 0;
    for (const std::string &launcher_path : {plain, cached, plain, cached}) {
        SCOPED_TRACE(launcher_path);
        process_end end = run_process({without_proc(empty, {launcher_path, "report", "6"}),
                                       {{"TMPDIR", temp}, {"XDG_CACHE_HOME", cache}},
                                       "",
                                       ""});
        EXPECT_EQ(end.exit_code, 6) << end.err;
        bool first_cached = launcher_path == cached && cached_runs++ == 0;
        EXPECT_EQ(end.err, first_cached ? told : "");
        EXPECT_EQ(field(end.out, "argv[0]"), launcher_path);
        std::string main = field(end.out, "main");
        EXPECT_EQ(main.compare(0, temp.size(), temp), 0) << main;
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

TEST_P(ExecutablePathEndToEnd, ALauncherReplacedOrRemovedWhileItUnpacksStillStartsItsChild) {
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

ONEFILE_FOR_BOTH_TARGETS(ExecutablePathEndToEnd);

} // namespace
