// Starts a program N times, one after another, and writes each run's wall time
// in nanoseconds to FILE, a line each: start_runs N FILE PROGRAM [ARGUMENT...].
// Timed as bench/app_main.cpp times the child role, so that the two compare
// without the harness's own costs.
#include "timed_starts.h"

#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: start_runs N FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int code = time_starts(atoi(argv[1]), argv[2], argv + 3);
    if (code == 4) {
        fprintf(stderr, "start_runs: %s failed\n", argv[3]);
    }
    return code;
}
