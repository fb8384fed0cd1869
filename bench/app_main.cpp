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

#include "timed_starts.h"

#include <stdlib.h>
#include <string>
#include <wchar.h>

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
    return time_starts(runs, report_path.c_str(), argv);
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
