// Starting a program again and again, one run after another, and writing each
// run's wall time in nanoseconds to a report, a line each: how the bench times the
// child role (app_main.cpp) and the warm starts (start_runs.cpp) alike.
#pragma once

#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

inline long long monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// argv[0] is the program. 0 when every run exited with 0 and the report was
// written; 4 when a run failed; 3 when the report could not be written.
inline int time_starts(int runs, const char *report_path, char **argv) {
    FILE *report = fopen(report_path, "w");
    if (report == nullptr) {
        return 3;
    }
    for (int i = 0; i < runs; ++i) {
        long long start = monotonic_ns();
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fclose(report);
            return 4;
        }
        fprintf(report, "%lld\n", monotonic_ns() - start);
    }
    return fclose(report) == 0 ? 0 : 3;
}
