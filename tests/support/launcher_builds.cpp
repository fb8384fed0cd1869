/*
 * Supports end-to-end tests of packed launchers for a native and a Windows target. A parameterised
 * fixture skips a target whose build is absent. Otherwise it makes app directories and launchers
 * through the packer and runs them, through wine for the Windows target. Each test works in its
 * own scratch directory, which teardown removes. Windows runs drop TMPDIR, quiet wine's debug
 * output and are retried when wine fails to start them, and paths convert between the two forms
 * with winepath.
 */
#include "tests/support/launcher_builds.h"

#include <algorithm>
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

// Fields are the target's name, its built apps directory, its library suffix and its executable
// suffix.
const target_setup native_target = {"native", ONEFILE_NATIVE_APPS, ".so", ""};
const target_setup windows_target = {"windows", ONEFILE_WINDOWS_APPS, ".dll", ".exe"};

bool path_exists(const std::string &path) {
    struct stat info;
    // lstat counts a dangling symbolic link as existing.
    return lstat(path.c_str(), &info) == 0;
}

// Matches the first "key=" anywhere in the report. Example: report "a=1\nb=2" and key "b" find
// "b=" at 4, start reading at 6, find no newline and return "2". A missing key returns "".
std::string field(const std::string &report, const std::string &key) {
    size_t at = report.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    at += key.size() + 1;
    size_t end = report.find('\n', at);
    return without_carriage_returns(report.substr(at, end - at));
}

// The names in dir, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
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

void LauncherBuilds::SetUp() {
    target = GetParam();
    // The probe library stands for the whole target build; without it the test is skipped.
    if (!path_exists(library_path("probe"))) {
        GTEST_SKIP() << "the " << target->name << " build is not there: " << target->apps;
    }
    work = make_scratch_directory("e2e");
    temp = work + "/temp";
    // private_temp hands this directory to native runs as TMPDIR.
    mkdir(temp.c_str(), 0700);
}

void LauncherBuilds::TearDown() {
    // work stays empty when SetUp skipped, so nothing is removed then.
    if (!work.empty()) {
        run_process({{"rm", "-rf", work}, {}, "", ""});
    }
}

bool LauncherBuilds::windows() const {
    return std::string(target->name) == "windows";
}

std::string LauncherBuilds::library_path(const char *library) const {
    return std::string(target->apps) + "/" + library + target->library_suffix;
}

std::string LauncherBuilds::make_app(const char *library) {
    std::string dir = work + "/app_" + library;
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/data").c_str(), 0700);
    // The app directory holds the main library and a data file beside it, and becomes the packer's
    // last argument.
    run_process({{"cp", library_path(library), dir + "/"}, {}, "", ""});
    write_file(dir + "/data/note.txt", "packed beside the main library\n");
    return dir;
}

process_end LauncherBuilds::pack(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {ONEFILE_PACKER, "--target", target->name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process({argv, {}, "", ""});
}

std::string LauncherBuilds::build_launcher(const char *library, const std::string &stem,
                                           const std::vector<std::string> &options) {
    std::string out = work + "/" + stem + target->exe_suffix;
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--main", std::string(library) + target->library_suffix,
                                       "-o", out, make_app(library)});
    process_end packed = pack(arguments);
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    return out;
}

std::string LauncherBuilds::build_unchecked_launcher(const std::string &app_dir,
                                                     const std::string &main,
                                                     const std::string &stem) {
    // The first pack writes the payload file, and the second turns that payload into the launcher.
    std::string out = work + "/" + stem + target->exe_suffix, payload = out + ".payload";
    EXPECT_EQ(pack({"--main", main, "--write-payload", payload, app_dir}).exit_code, 0);
    EXPECT_EQ(pack({"--payload", payload, "-o", out}).exit_code, 0);
    return out;
}

std::vector<std::string> LauncherBuilds::command(const std::string &launcher,
                                                 const std::vector<std::string> &arguments) const {
    std::vector<std::string> argv;
    // Windows launchers run under wine, with the launcher as wine's first argument.
    if (windows()) {
        argv.push_back("wine");
    }
    argv.push_back(launcher);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

process_end LauncherBuilds::run(const std::string &launcher,
                                const std::vector<std::string> &arguments,
                                const environment_list &environment, const std::string &directory) {
    process_options run;
    run.argv = command(launcher, arguments);
    if (windows()) {
        // Quiets wine's own debug output so standard error carries the launcher's messages.
        run.environment.push_back({"WINEDEBUG", "-all"});
    }
    run.environment.insert(run.environment.end(), environment.begin(), environment.end());
    run.directory = directory;
    return run_started(run);
}

process_end LauncherBuilds::run_started(const process_options &given) {
    process_options options = given;
    // Wine keeps one session for each TMPDIR, its server's socket being there, and a
    // windows launcher reads TEMP, never TMPDIR: a run given one of its own would
    // boot a whole new session, whose services keep the run's standard error and
    // write their own faults into it.
    if (windows()) {
        auto &environment = options.environment;
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const auto &entry) { return entry.first == "TMPDIR"; }),
                          environment.end());
    }
    process_end result = run_process(options);
    // Wine itself sometimes fails to start a program while many start at once; the
    // launcher never ran then, and the run is made again.
    for (int again = 0; again < 2 && windows() && result.exit_code == 1 && result.out.empty() &&
                        result.err.find("ShellExecuteEx failed") != std::string::npos;
         ++again) {
        result = run_process(options);
    }
    return result;
}

static std::string converted_by_winepath(const char *direction, const std::string &path) {
    process_end converted =
        run_process({{"winepath", direction, path}, {{"WINEDEBUG", "-all"}}, "", ""});
    std::string text = without_carriage_returns(converted.out);
    // Strips the trailing newlines left after carriage returns are removed, so the path can be
    // joined directly.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string LauncherBuilds::local_path(const std::string &path) {
    return windows() ? converted_by_winepath("-u", path) : path;
}

std::string LauncherBuilds::target_path(const std::string &path) {
    return windows() ? converted_by_winepath("-w", path) : path;
}

std::string LauncherBuilds::directory_of(const std::string &path) const {
    // Windows target paths use backslashes. With no separator, cut is npos and the whole path
    // comes back.
    size_t cut = path.find_last_of(windows() ? "\\" : "/");
    return path.substr(0, cut);
}

environment_list LauncherBuilds::private_temp() const {
    // Windows runs get no TMPDIR, since run_started would drop it anyway and the launcher reads
    // TEMP.
    return windows() ? environment_list{} : environment_list{{"TMPDIR", temp}};
}
