/*
 * Runs an external tool through posix_spawnp, with its standard output and error both sent to an
 * unlinked temporary file, and waits for it. Only on failure is that file read back, and the
 * tool's words are appended to the error message.
 */
#include "packer/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool run_tool(const std::vector<std::string> &argv, std::string &error) {
    char log_path[] = "/tmp/onefile-pack-tool-XXXXXX";
    int log = mkstemp(log_path);
    if (log < 0) {
        error = std::string("cannot make a temporary file: ") + strerror(errno);
        return false;
    }
    // Unlinking at once leaves the file reachable only through the descriptor, so nothing stays in
    // /tmp on any return path.
    unlink(log_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams share one descriptor and offset, so their lines interleave in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    std::vector<char *> vector;
    for (const std::string &argument : argv) {
        // posix_spawnp takes char *const arguments; the pointers stay valid for as long as argv
        // does.
        vector.push_back(const_cast<char *>(argument.c_str()));
    }
    vector.push_back(nullptr);
    pid_t pid;
    int started = posix_spawnp(&pid, vector[0], &actions, nullptr, vector.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        close(log);
        error = argv[0] + ": cannot run: " + strerror(started);
        return false;
    }
    int status = 0;
    // The wait is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string output;
    // The child wrote through the shared offset, which now sits at the end, so the file is rewound
    // before it is read.
    lseek(log, 0, SEEK_SET);
    char chunk[4096];
    ssize_t got;
    while ((got = read(log, chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<size_t>(got));
    }
    close(log);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    error =
        argv[0] + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                     : " ended by signal " + std::to_string(WTERMSIG(status)));
    // The tool's own words follow the one-line reason, indented.
    if (!output.empty()) {
        error += "; its output:";
        // Each output line gets its own indented line. With output "x\n", the loop stops once
        // start reaches the size, so the final newline adds no empty line.
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            end = end == std::string::npos ? output.size() : end;
            error += "\n    " + output.substr(start, end - start);
            start = end + 1;
        }
    }
    return false;
}
