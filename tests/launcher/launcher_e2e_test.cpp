// Launchers built by onefile-pack, run as a user runs them: natively, and the
// windows ones under wine.
#include "tests/support/launcher_builds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctype.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The built-in name: onefile_, the parent's id, six digits, eleven token characters.
bool has_built_in_form(const std::string &name) {
    const std::string prefix = "onefile_";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    size_t at = prefix.size(), digits = 0;
    while (at < name.size() && isdigit(static_cast<unsigned char>(name[at]))) {
        ++at, ++digits;
    }
    if (digits == 0 || at + 1 + 6 + 1 + 11 != name.size() || name[at] != '_' ||
        name[at + 7] != '_') {
        return false;
    }
    for (size_t i = at + 1; i < at + 7; ++i) {
        if (!isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    for (size_t i = at + 8; i < name.size(); ++i) {
        if (!isalnum(static_cast<unsigned char>(name[i])) && name[i] != '-' && name[i] != '_') {
            return false;
        }
    }
    return true;
}

class LauncherTest : public LauncherBuilds {};

TEST_P(LauncherTest, RunsTheApplicationAndRemovesItsDirectory) {
    std::string launcher = build_launcher("probe");
    process_end result = run(launcher, {"report", "7", "two words", ""});
    ASSERT_EQ(result.exit_code, 7) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::string main = field(result.out, "main");
    std::string target_dir = directory_of(main);
    char separator = windows() ? '\\' : '/';
    EXPECT_TRUE(has_built_in_form(target_dir.substr(target_dir.rfind(separator) + 1)))
        << target_dir;
    EXPECT_EQ(main, target_dir + separator + "probe" + target->library_suffix);
    EXPECT_EQ(field(result.out, "argv[2]"), "7");
    EXPECT_EQ(field(result.out, "argv[3]"), "two words");
    // An empty argument survives the Windows command line too.
    EXPECT_EQ(field(result.out, "argc"), "5");
    EXPECT_NE(result.out.find("argv[4]="), std::string::npos) << result.out;
    EXPECT_EQ(field(result.out, "argv[4]"), "");
    EXPECT_FALSE(path_exists(local_path(target_dir))) << "left behind: " << target_dir;
}

TEST_P(LauncherTest, AChosenTargetDirectorySpecIsWhereTheRunUnpacks) {
    char separator = windows() ? '\\' : '/';
    std::string spec = std::string("{PROGRAM_DIR}") + separator + "unpacked_{PID}_{RANDOM}";
    std::string launcher = build_launcher("probe", "app", {"--target-dir", spec});
    process_end result = run(launcher, {"report", "3"});
    ASSERT_EQ(result.exit_code, 3) << result.out << result.err;
    std::string target_dir = directory_of(field(result.out, "main"));
    std::string expected_prefix = target_path(work) + separator + "unpacked_";
    EXPECT_EQ(target_dir.compare(0, expected_prefix.size(), expected_prefix), 0) << target_dir;
    EXPECT_GT(target_dir.size(), expected_prefix.size() + 2) << target_dir;
    EXPECT_FALSE(path_exists(local_path(target_dir))) << "left behind: " << target_dir;

    // A spec naming a path that is there already is never used, nor is what is there
    // touched: the run ends with the open failure.
    std::string fixed = build_launcher(
        "probe", "fixed", {"--target-dir", std::string("{PROGRAM_DIR}") + separator + "existing"});
    ASSERT_EQ(mkdir((work + "/existing").c_str(), 0700), 0);
    write_file(work + "/existing/keep.txt", "keep\n");
    process_end refused = run(fixed, {"report", "0"});
    EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
    EXPECT_EQ(field(refused.out, "main"), "");
    EXPECT_NE(refused.err.find("existing"), std::string::npos) << refused.err;
    EXPECT_TRUE(path_exists(work + "/existing/keep.txt"));

    // A folder the spec names that is not there is told as missing, and not made.
    std::string nowhere = build_launcher(
        "probe", "nowhere",
        {"--target-dir", std::string("{PROGRAM_DIR}") + separator + "absent" + separator + "x"});
    process_end missing = run(nowhere, {"report", "0"});
    EXPECT_EQ(missing.exit_code, 2) << missing.out << missing.err;
    EXPECT_EQ(missing.err, "Error, the folder '" + target_path(work + "/absent") +
                               "' for the target directory is missing." +
                               (windows() ? "\r\n" : "\n"));
    EXPECT_FALSE(path_exists(work + "/absent"));
}

TEST_P(LauncherTest, ExitCodesPassThroughUnchanged) {
    std::string launcher = build_launcher("probe");
    // POSIX exit statuses carry 8 bits; Windows carries all 32.
    std::vector<std::pair<std::string, int>> cases = {{"0", 0}, {"7", 7}, {"255", 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(run(launcher, {"exit", c.first}).exit_code, c.second);
    }
}

TEST_P(LauncherTest, TheApplicationSeesItsVariablesAndMayEndTheProcessItself) {
    const std::string plain =
        "QUARLO_ONEFILE_DIRECTORY QUARLO_ONEFILE_PARENT QUARLO_ONEFILE_RANDOM "
        "QUARLO_ONEFILE_TARGET QUARLO_ONEFILE_TIME_US QUARLO_ORIGINAL_ARGV0";
    const std::string kept = "QUARLO_ONEFILE_DIRECTORY QUARLO_ORIGINAL_ARGV0";
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "--cache" : "run-unique");
        std::string launcher = build_launcher("probe", cache ? "kept" : "plain",
                                              cache ? std::vector<std::string>{"--cache"}
                                                    : std::vector<std::string>{});
        // A --cache launcher's first run unpacks, its second runs from the kept files.
        for (int round = 0; round < (cache ? 2 : 1); ++round) {
            process_end result = run(launcher, {"report"}, private_temp());
            ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
            EXPECT_EQ(field(result.out, "variables"), cache ? kept : plain);
        }
        // exit() from run_code: its code is the launcher's, the C library's buffers are
        // written out and a run-unique directory still goes.
        process_end ended = run(launcher, {"exit-process", "9"}, private_temp());
        EXPECT_EQ(ended.exit_code, 9) << ended.out << ended.err;
        std::string main = field(ended.out, "main");
        ASSERT_FALSE(main.empty()) << ended.out << ended.err;
        EXPECT_EQ(path_exists(local_path(directory_of(main))), cache) << main;
    }
}

TEST_P(LauncherTest, RoleIsParentUnlessTheVariableNamesALiveRunOfThisExecutable) {
    std::string launcher = build_launcher("probe");
    // A process of another executable that lives while the launcher runs.
    pid_t other = fork();
    if (other == 0) {
        execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::vector<std::string> values = {
        "\x01unset", "", "12x", "x", "4294967296", "999999999", std::to_string(other)};
    for (const std::string &value : values) {
        SCOPED_TRACE("QUARLO_ONEFILE_PARENT=" + value);
        std::vector<std::pair<std::string, std::string>> environment = {
            {"QUARLO_ONEFILE_PARENT", value},
            {"QUARLO_ONEFILE_START", "1"},
            {"QUARLO_ONEFILE_TIME_US", "123456"},
            {"QUARLO_ONEFILE_RANDOM", "stalestale_"}};
        process_end result = run(launcher, {"report"}, environment);
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        // Fresh tokens: the stale texts inherited from outside are never reused.
        std::string main = field(result.out, "main");
        EXPECT_EQ(main.find("stalestale_"), std::string::npos) << main;
        EXPECT_EQ(main.find("_123456_"), std::string::npos) << main;
        EXPECT_NE(field(result.out, "QUARLO_ONEFILE_PARENT"), value);
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_P(LauncherTest, ApplicationSeesItsLauncherAsStartedInEveryMode) {
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "--cache" : "run-unique");
        std::string stem = cache ? "cached-app" : "probe-app";
        std::string launcher = build_launcher("probe", stem,
                                              cache ? std::vector<std::string>{"--cache"}
                                                    : std::vector<std::string>{});
        std::string name = stem + target->exe_suffix;
        if (windows()) {
            // Started from its own folder by its bare name, as a double click does.
            process_end result = run(name, {"report"}, {}, work);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(field(result.out, "argv[0]"), target_path(launcher));
            // What a --cache run sets in its own process, the C runtime's copy of the
            // environment does not show yet.
            if (!cache) {
                EXPECT_EQ(field(result.out, "QUARLO_ONEFILE_DIRECTORY"), target_path(work));
            }
            continue;
        }
        // A symbolic link to the launcher, as a virtual environment makes one: the
        // application sees the link, by whatever way it was started; an element 0
        // that leads elsewhere gives the launcher's real path.
        std::string link = work + "/" + stem + "-link";
        ASSERT_EQ(symlink(launcher.c_str(), link.c_str()), 0);
        const struct {
            const char *trace;
            std::string typed;
            std::vector<std::pair<std::string, std::string>> environment;
            std::string expected;
        } cases[] = {
            {"relative", "./" + stem + "-link", {}, link},
            {"through PATH", stem + "-link", {{"PATH", work + ":/usr/bin:/bin"}}, link},
            {"absolute", link, {}, link},
            {"an element 0 that names another program", "/bin/true", {}, launcher},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.trace);
            process_options program{{link, "report"}, c.environment, work, c.typed};
            process_end result = run_process(program);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(field(result.out, "argv[0]"), c.expected);
            EXPECT_EQ(field(result.out, "QUARLO_ORIGINAL_ARGV0"), c.typed);
            EXPECT_EQ(field(result.out, "QUARLO_ONEFILE_DIRECTORY"), work);
        }
    }
}

TEST_P(LauncherTest, ARunFromInsideTheApplicationReusesTheParentsDirectory) {
    std::string launcher = build_launcher("probe");
    process_end result = run(launcher, {"rerun"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // The inner run reports; it took the child role and unpacked nothing new.
    std::string main = field(result.out, "main");
    ASSERT_FALSE(main.empty()) << result.out;
    EXPECT_EQ(result.out.find("main=", result.out.find("main=") + 1), std::string::npos);
    EXPECT_FALSE(path_exists(local_path(directory_of(main))));
}

TEST_P(LauncherTest, ARunFromInsideTheApplicationFindsTheParentsDirectoryWhateverItsTempSays) {
    std::string launcher = build_launcher("probe");
    std::string elsewhere = work + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const struct {
        const char *trace;
        std::string temp;
    } cases[] = {
        {"another existing folder", target_path(elsewhere)},
        {"unset", "-"},
        {"a folder that is not there", target_path(work + "/absent")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        process_end result = run(launcher, {"rerun-in-temp", c.temp}, private_temp());
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        std::string outer = field(result.out, "outer");
        ASSERT_FALSE(outer.empty()) << result.out;
        // The inner run took the child role in the parent's directory: nothing unpacked anew.
        EXPECT_EQ(field(result.out, "main"), outer) << result.out << result.err;
        EXPECT_EQ(field(result.out, "QUARLO_ONEFILE_TARGET"), directory_of(outer));
        EXPECT_FALSE(path_exists(local_path(directory_of(outer))));
    }
    EXPECT_EQ(run_process({{"ls", "-A", elsewhere}, {}, "", ""}).out, "");
}

TEST_P(LauncherTest, ChildFailuresEndBothWithCode2AndTheDirectoryGoes) {
    // Natively the temporary directory is ours to choose, so what is left there shows.
    std::vector<std::pair<std::string, std::string>> environment = {{"TMPDIR", temp}};
    auto nothing_left = [&] {
        if (!windows()) {
            EXPECT_EQ(run_process({{"ls", "-A", temp}, {}, "", ""}).out, "");
        }
    };
    std::string no_entry = build_unchecked_launcher(
        make_app("no_entry"), std::string("no_entry") + target->library_suffix, "no-entry");
    process_end result = run(no_entry, {}, environment);
    EXPECT_EQ(result.exit_code, 2);
    nothing_left();
    EXPECT_EQ(result.out, windows() ? "Error, DLL entry point not found.\r\n"
                                    : "Error, DLL entry point not found.\n");

    // A main library that is no library at all.
    std::string dir = work + "/garbage";
    mkdir(dir.c_str(), 0700);
    std::string library = std::string("main") + target->library_suffix;
    write_file(dir + "/" + library, "this is not a shared library\n");
    std::string garbage = build_unchecked_launcher(dir, library, "garbage-launcher");
    result = run(garbage, {}, environment);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err.rfind("Error, load DLL. ([Error ", 0), 0u) << result.err;
    nothing_left();
}

TEST_P(LauncherTest, MalformedPayloadsEndWithTheirMessage) {
    const struct {
        const char *trace;
        std::string payload;
        std::string line;
    } cases[] = {
        {"no magic", "XZV and more", "Error, couldn't find attached data header."},
        {"no frame", std::string("QZV") + std::string(40, '\x07'),
         "Error, couldn't decode attached data."},
        {"empty", "", "Error, couldn't find attached data header."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        std::string payload_file = work + "/payload.bin";
        write_file(payload_file, c.payload);
        std::string launcher = work + "/bad" + target->exe_suffix;
        ASSERT_EQ(pack({"--payload", payload_file, "-o", launcher}).exit_code, 0);
        // Should a directory be made after all, it stays out of the machine's own
        // temporary directory.
        process_end result = run(launcher, {}, {{"TMPDIR", temp}});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(without_carriage_returns(result.out), c.line + "\n");
    }
}

// As a C program's own mbstowcs would after setlocale(LC_CTYPE, ""), so that an
// interpreter that takes wide text passes the bytes on as it would have; a byte
// that does not decode keeps its value, for the application to turn back.
TEST_P(LauncherTest, OnPosixTheApplicationsArgumentsAreDecodedInTheLocale) {
    if (windows()) {
        GTEST_SKIP() << "Windows' C runtime gives wide text itself";
    }
    std::string launcher = build_launcher("probe");
    const struct {
        environment_list locale;
        const char *accented, *invalid;
    } cases[] = {
        {{{"LC_ALL", "C"}}, "68 DCC3 DCA9", "DCFF 61"},
        {{{"LC_ALL", "POSIX"}}, "68 DCC3 DCA9", "DCFF 61"},
        {{{"LC_ALL", "C.UTF-8"}}, "68 E9", "DCFF 61"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}}, "68 DCC3 DCA9", "DCFF 61"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}}, "68 E9", "DCFF 61"},
        // Not installed: the C runtime stays in the C locale.
        {{{"LC_ALL", "xx_YY.UTF-8"}}, "68 DCC3 DCA9", "DCFF 61"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.locale.back().second);
        environment_list environment = row.locale;
        environment.push_back({"TMPDIR", temp});
        process_end result = run(launcher,
                                 {"codes", "h\xC3\xA9",
                                  "\xFF"
                                  "a"},
                                 environment);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out,
                  std::string("argv[2]=") + row.accented + "\nargv[3]=" + row.invalid + "\n");
    }
}

TEST_P(LauncherTest, OnPosixTheArgumentsHaveOnlyTheSystemsLimit) {
    if (windows()) {
        GTEST_SKIP() << "the 32767-character command line is Windows' own limit";
    }
    std::string launcher = build_launcher("probe");
    // About 39 KB of names, as xargs passes them.
    std::vector<std::string> names = {"report"};
    for (int i = 0; i < 5000; ++i) {
        names.push_back("name" + std::to_string(10000 + i));
    }
    process_end result = run(launcher, names, {{"TMPDIR", temp}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(field(result.out, "argc"), "5002");
    EXPECT_EQ(field(result.out, "argv[5001]"), "name14999");
    // An element 0 that the system takes, but not once more as QUARLO_ORIGINAL_ARGV0,
    // whose one text then passes the system's limit for one string: the system's own
    // "too long", after the clean-up.
    process_options too_long{
        {launcher, "report"}, {{"TMPDIR", temp}}, "", std::string(131060, 'a')};
    result = run_process(too_long);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't launch child ([Error 7] Argument list too long)\n");
    EXPECT_EQ(run_process({{"ls", "-A", temp}, {}, "", ""}).out, "");
}

TEST_P(LauncherTest, AbortNeverWaitsForAClickInTheGuiLauncher) {
    if (!windows()) {
        GTEST_SKIP() << "the C runtime's abort window is Windows'";
    }
    // Wine shows no window either way; the setting itself is what the application
    // sees in its C runtime: 1 is _OUT_TO_STDERR.
    std::string launcher = build_launcher("probe");
    process_end result = run(launcher, {"error-mode"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(field(result.out, "error-mode"), "1");
}

TEST_P(LauncherTest, PlugInsOfTheApplicationSeeItsSymbols) {
    if (windows()) {
        GTEST_SKIP() << "a DLL names the module of each symbol it imports";
    }
    std::string app = make_app("plugin_host");
    run_process({{"cp", library_path("plugin"), app + "/"}, {}, "", ""});
    std::string launcher = work + "/host";
    ASSERT_EQ(pack({"--main", "plugin_host.so", "-o", launcher, app}).exit_code, 0);
    process_end result = run(launcher, {});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "plugin answers 42\n");
}

TEST_P(LauncherTest, ADamagedPayloadNeverStartsTheApplication) {
    std::string app = make_app("probe");
    std::string payload_file = work + "/payload.bin";
    ASSERT_EQ(pack({"--main", std::string("probe") + target->library_suffix, "--write-payload",
                    payload_file, app})
                  .exit_code,
              0);
    std::string good = read_file(payload_file);
    // What a failed run leaves stays out of the machine's own temporary directory.
    // One bit in the middle of the frame, and one in its checksum (the frame ends
    // before the zero byte and the 8-byte length).
    for (size_t at : {good.size() / 2, good.size() - 10}) {
        SCOPED_TRACE(at);
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        write_file(payload_file, damaged);
        std::string launcher = work + "/damaged" + target->exe_suffix;
        ASSERT_EQ(pack({"--payload", payload_file, "-o", launcher}).exit_code, 0);
        process_end result = run(launcher, {"report"}, {{"TMPDIR", temp}});
        EXPECT_EQ(result.exit_code, 2);
        // And no report.
        EXPECT_EQ(without_carriage_returns(result.out), "Error, couldn't decode attached data.\n");
    }
}

ONEFILE_FOR_BOTH_TARGETS(LauncherTest);

} // namespace
