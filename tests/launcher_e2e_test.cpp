// Launchers built by onefile-pack, run as a user runs them: natively, and the
// windows ones under wine.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <regex>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Per-target settings that each parameterised test reads through target; SetUp skips a target
// whose apps folder lacks the probe library.
struct target_setup {
    const char *name; // --target
    const char *apps; // the build's test application libraries
    const char *library_suffix;
    const char *exe_suffix;
};

const target_setup native_target = {"native", ONEFILE_NATIVE_APPS, ".so", ""};
const target_setup windows_target = {"windows", ONEFILE_WINDOWS_APPS, ".dll", ".exe"};

// lstat does not follow a final symbolic link, so a dangling link still counts as present.
bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The value after "key=" in a report.
std::string field(const std::string &report, const std::string &key) {
    // Takes the first "key=" anywhere in the report: for "main=/t/probe.so\nargv[2]=7\n", key
    // "main" gives "/t/probe.so", and an absent key gives "".
    size_t at = report.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    at += key.size() + 1;
    // When the value is on the report's last line with no line end, end is npos and substr keeps
    // the rest of the text.
    size_t end = report.find('\n', at);
    std::string value = report.substr(at, end - at);
    // Output that arrives through wine can end its lines with "\r\n"; dropping the carriage return
    // lets values compare alike on both targets.
    if (!value.empty() && value.back() == '\r') {
        value.pop_back();
    }
    return value;
}

class LauncherTest : public ::testing::TestWithParam<const target_setup *> {
  protected:
    void SetUp() override {
        target = GetParam();
        // A target whose test libraries were not built is skipped before work is made, so TearDown
        // then finds work empty and removes nothing.
        if (!exists(std::string(target->apps) + "/probe" + target->library_suffix)) {
            GTEST_SKIP() << "the " << target->name << " build is not there: " << target->apps;
        }
        work = make_scratch_directory("e2e");
    }

    void TearDown() override {
        if (!work.empty()) {
            run_program({{"rm", "-rf", work}, {}, "", ""});
        }
    }

    bool windows() const { return std::string(target->name) == "windows"; }

    // An application directory with the named test library as its main library,
    // and a data file below it.
    std::string make_app(const char *library) {
        std::string dir = work + "/app_" + library;
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/data").c_str(), 0700);
        std::string name = std::string(library) + target->library_suffix;
        run_program({{"cp", std::string(target->apps) + "/" + name, dir + "/" + name}, {}, "", ""});
        write_file(dir + "/data/note.txt", "packed beside the main library\n");
        return dir;
    }

    child_result pack(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv = {ONEFILE_PACKER, "--target", target->name};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_program({argv, {}, "", ""});
    }

    std::string build_launcher(const char *library, const std::string &stem = "app") {
        std::string out = work + "/" + stem + target->exe_suffix;
        child_result packed = pack({"--main", std::string(library) + target->library_suffix, "-o",
                                    out, make_app(library)});
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        return out;
    }

    child_result run(const std::string &launcher, const std::vector<std::string> &arguments,
                     const std::vector<std::pair<std::string, std::string>> &environment = {}) {
        program_run run;
        // Under wine the launcher is wine's argument, and WINEDEBUG=-all keeps wine's own messages
        // out of standard error, which tests expect to be empty.
        if (windows()) {
            run.argv = {"wine", launcher};
            run.environment.push_back({"WINEDEBUG", "-all"});
        } else {
            run.argv = {launcher};
        }
        run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
        run.environment.insert(run.environment.end(), environment.begin(), environment.end());
        return run_program(run);
    }

    // The target directory as a path of this machine.
    std::string local_path(const std::string &path) {
        if (!windows()) {
            return path;
        }
        // winepath -u turns the windows path the probe reported into a path of this machine, so
        // lstat can check it; the line end it prints is stripped.
        child_result converted =
            run_program({{"winepath", "-u", path}, {{"WINEDEBUG", "-all"}}, "", ""});
        std::string text = converted.out;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }

    std::string directory_of(const std::string &path) {
        // Cuts at the last separator of the target's kind; a path with none comes back whole,
        // since substr with npos keeps everything.
        size_t cut = path.find_last_of(windows() ? "\\" : "/");
        return path.substr(0, cut);
    }

    const target_setup *target = nullptr;
    std::string work;
};

TEST_P(LauncherTest, RunsTheApplicationAndRemovesItsDirectory) {
    std::string launcher = build_launcher("probe");
    child_result result = run(launcher, {"report", "7", "two words", ""});
    ASSERT_EQ(result.exit_code, 7) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::string main = field(result.out, "main");
    std::string target_dir = directory_of(main);
    char separator = windows() ? '\\' : '/';
    // The built-in name: onefile_, the parent's id, six digits, eleven token characters.
    std::regex form(std::string(".*\\") + separator + "onefile_[0-9]+_[0-9]{6}_[A-Za-z0-9_-]{11}");
    // form escapes the separator with a backslash, so on windows it matches one literal backslash
    // instead of starting a regex escape.
    EXPECT_TRUE(std::regex_match(target_dir, form)) << target_dir;
    EXPECT_EQ(main, target_dir + separator + "probe" + target->library_suffix);
    // The arguments after "report" arrive unsplit: "two words" stays one argument.
    EXPECT_EQ(field(result.out, "argv[2]"), "7");
    EXPECT_EQ(field(result.out, "argv[3]"), "two words");
    EXPECT_FALSE(exists(local_path(target_dir))) << "left behind: " << target_dir;
}

// Each instance is named after its target, native or windows.
INSTANTIATE_TEST_SUITE_P(Targets, LauncherTest, ::testing::Values(&native_target, &windows_target),
                         [](const auto &info) { return std::string(info.param->name); });

} // namespace
