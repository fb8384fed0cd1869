// Starts a program N times, one after another, and writes each run's wall time
// in nanoseconds to FILE, a line each: start_runs N FILE PROGRAM [ARGUMENT...].
// The same way bench/app_main.cpp times the child role (posix_spawn, waitpid,
// CLOCK_MONOTONIC), so that the two compare without the harness's own costs.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: start_runs N FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    FILE *report = fopen(argv[2], "w");
    if (report == nullptr) {
        return 3;
    }
    for (int i = 0; i < runs; ++i) {
        long long start = now_ns();
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "start_runs: %s failed\n", argv[3]);
            return 4;
        }
        fprintf(report, "%lld\n", now_ns() - start);
    }
    return fclose(report) == 0 ? 0 : 3;
}
