// Launchers built by onefile-pack around the test applications and run as a user
// runs them: natively, and the windows ones under wine. Compiled into each
// end-to-end test, which defines ONEFILE_PACKER, ONEFILE_NATIVE_APPS and
// ONEFILE_WINDOWS_APPS.
#pragma once

#include "tests/support/process.h"
#include "tests/support/scenario.h" // make_scratch_directory, read_file, write_file
#include "tests/support/text.h"     // without_carriage_returns

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct target_setup {
    const char *name; // --target
    const char *apps; // the build's test application libraries
    const char *library_suffix;
    const char *exe_suffix;
};

extern const target_setup native_target;
extern const target_setup windows_target;

typedef std::vector<std::pair<std::string, std::string>> environment_list;

// Whether anything exists at path, a dangling symbolic link included.
bool path_exists(const std::string &path);

// The names in dir, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> entries_of(const std::string &dir);

// Polls every millisecond, for at most 60 s, until ready() holds.
template <typename predicate> bool wait_until(predicate ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The value after "key=" in a report of the probe application.
std::string field(const std::string &report, const std::string &key);

// A test run for each target whose test applications were built; a scratch
// directory, work, for what it makes.
class LauncherBuilds : public ::testing::TestWithParam<const target_setup *> {
  protected:
    void SetUp() override;
    void TearDown() override;

    bool windows() const;
    // The test library name as the target's build made it.
    std::string library_path(const char *library) const;
    // An application directory with the named test library as its main library,
    // and a data file below it.
    std::string make_app(const char *library);
    process_end pack(const std::vector<std::string> &arguments);
    // A launcher packed from make_app(library), named stem, with the packer's options.
    std::string build_launcher(const char *library, const std::string &stem = "app",
                               const std::vector<std::string> &options = {});
    // A launcher around app_dir whose main library the packer would refuse: made
    // from the payload alone, as another packer might have made it.
    std::string build_unchecked_launcher(const std::string &app_dir, const std::string &main,
                                         const std::string &stem);
    // The command that runs a launcher (through wine for windows) with arguments.
    std::vector<std::string> command(const std::string &launcher,
                                     const std::vector<std::string> &arguments) const;
    process_end run(const std::string &launcher, const std::vector<std::string> &arguments,
                    const environment_list &environment = {}, const std::string &directory = "");
    // Runs a launcher's command, again when wine could not start it at all.
    process_end run_started(const process_options &options);
    // A path the launcher reported, as a path of this machine.
    std::string local_path(const std::string &path);
    // A path of this machine as the launcher names it.
    std::string target_path(const std::string &path);
    std::string directory_of(const std::string &path) const;
    // Natively, the launcher's temporary directory is ours to choose, so what it
    // leaves there shows. Wine keeps its own; the tests look for what the windows
    // launchers report instead.
    environment_list private_temp() const;

    const target_setup *target = nullptr;
    std::string work;
    std::string temp; // work/temp, for TMPDIR
};

// Instantiates a LauncherBuilds suite for both targets.
#define ONEFILE_FOR_BOTH_TARGETS(suite)                                                            \
    INSTANTIATE_TEST_SUITE_P(Targets, suite, ::testing::Values(&native_target, &windows_target),   \
                             [](const auto &info) { return std::string(info.param->name); })
