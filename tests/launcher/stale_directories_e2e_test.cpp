// Directories that earlier runs left behind, end to end: those unused go before a
// run unpacks, those in use stay.
#include "tests/launcher/hard_conditions.h"

namespace {

class StaleDirectoriesEndToEnd : public HardConditions {};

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

TEST_P(StaleDirectoriesEndToEnd, DirectoriesLeftBehindGoBeforeUnpackingAndThoseInUseStay) {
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

ONEFILE_FOR_BOTH_TARGETS(StaleDirectoriesEndToEnd);

} // namespace
