// The benchmark application's main library. run_code returns 0 at once, unless
// ONEFILE_BENCH_CHILD_RUNS=N:FILE asks it to time the child role: then it starts
// the launcher (its own argv[0]) N times while its parent instance is alive, so
// that each of those runs finds a live parent of the same executable and takes
// the child role, and writes each run's wall time in nanoseconds to FILE. The
// variable is removed first, so those runs return at once. The Windows build (for
// the figures under wine) only returns 0.
#ifdef _WIN32
#include <wchar.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) {
    return 0;
}
#else
#include "../examples/app_text.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <wchar.h>

extern char **environ;

static long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int time_child_runs(const char *request, const wchar_t *launcher) {
    std::string text = request;
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return 3;
    }
    int runs = atoi(text.substr(0, colon).c_str());
    std::string report_path = text.substr(colon + 1);
    unsetenv("ONEFILE_BENCH_CHILD_RUNS");
    std::string path = utf8(launcher);
    char *argv[] = {&path[0], nullptr};
    FILE *report = fopen(report_path.c_str(), "w");
    if (report == nullptr) {
        return 3;
    }
    for (int i = 0; i < runs; ++i) {
        long long start = now_ns();
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fclose(report);
            return 4;
        }
        fprintf(report, "%lld\n", now_ns() - start);
    }
    return fclose(report) == 0 ? 0 : 3;
}

extern "C" __attribute__((visibility("default"))) int run_code(int argc, wchar_t **argv,
                                                               const wchar_t *) {
    const char *request = getenv("ONEFILE_BENCH_CHILD_RUNS");
    if (request != nullptr && argc > 0) {
        return time_child_runs(request, argv[0]);
    }
    return 0;
}
#endif
