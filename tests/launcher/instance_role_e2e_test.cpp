// Which role a run takes, end to end: a launcher's own child, a run started from
// inside the application, other users, and a parent whose directory went.
#include "tests/launcher/hard_conditions.h"

namespace {

class InstanceRoleEndToEnd : public HardConditions {};

TEST_P(InstanceRoleEndToEnd, ARunStartedByItsLauncherParentIsItsChildEvenWhenItCannotSeeIt) {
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

TEST_P(InstanceRoleEndToEnd, TheChildRoleNeedsADirectoryOfItsOwnUserOpenToNoOtherUser) {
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

TEST_P(InstanceRoleEndToEnd, ARunNamingALiveParentWhoseDirectoryIsGoneMakesNoDirectoryThere) {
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

TEST_P(InstanceRoleEndToEnd, ARunStartedFromInsideTheApplicationKeepsItsFilesUntilItEnds) {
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

ONEFILE_FOR_BOTH_TARGETS(InstanceRoleEndToEnd);

} // namespace
