/*
 * Runs a program to its end with standard input from /dev/null and standard output and error
 * captured in files of a scratch directory, then reads the files and removes them and the
 * directory. It sets no spawn attributes, so the child keeps this process's group and signal
 * settings, and it has no deadline.
 */
#include "tests/support/run_program.h"

#include "tests/support/environment_block.h"

#include <fcntl.h>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

child_result run_program(const program_run &run) {
    std::string dir = make_scratch_directory("run");
    std::string out_path = dir + "/out", err_path = dir + "/err";
    environment_block envp(run.environment);
    // Copied so argv0 can replace element 0; the char pointers below point into these strings.
    std::vector<std::string> arguments = run.argv;
    if (!run.argv0.empty()) {
        arguments[0] = run.argv0;
    }
    std::vector<char *> argv;
    for (auto &argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!run.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, run.directory.c_str());
    }
    // The program is found by its real name even where argv[0] says something else.
    std::string program = run.argv[0];
    if (program.find('/') == std::string::npos) {
        std::string path;
        // Searches the PATH of the child's environment, the last PATH= entry counting; a name
        // found nowhere is spawned unchanged.
        for (char **entry = envp.envp(); *entry != nullptr; ++entry) {
            if (strncmp(*entry, "PATH=", 5) == 0) {
                path = *entry + 5;
            }
        }
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find(':', start);
            std::string candidate = path.substr(start, end - start) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    pid_t pid;
    // These values stand when the spawn fails; err then starts with the reason, and whatever the
    // err file holds is appended after it.
    child_result result = {-1, false, "", ""};
    int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (started == 0) {
        record_child_end(pid, result);
    } else {
        result.err = "cannot start " + program + ": " + strerror(started);
    }
    result.out = read_file(out_path);
    result.err += read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    rmdir(dir.c_str());
    return result;
}
