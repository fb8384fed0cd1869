#include "tests/support/failing_calls.h"

#include "platform/platform.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// One entry's failure: the calls to fail (nth, 0 for none, and the times - 1
// after it) and their error; the writer thread may make calls alongside the main
// thread.
struct planned_failure {
    std::atomic<int> calls{0};
    int nth = 0;
    int times = 0;
    long error = 0;

    bool fails_next() {
        int call = ++calls;
        return nth > 0 && call >= nth && call - nth < times;
    }
};

// For each entry: its planned failure, the function it had, and its stand-in,
// which fails the planned call and passes every other on to that function.
#define PLANNED_FAILURE(name, result, parameters, arguments, failed)                               \
    planned_failure planned_##name;                                                                \
    decltype(platform_calls::name) kept_##name;                                                    \
    result failing_##name parameters {                                                             \
        if (planned_##name.fails_next()) {                                                         \
            platform_set_last_error(planned_##name.error);                                         \
            return failed;                                                                         \
        }                                                                                          \
        return kept_##name arguments;                                                              \
    }
PLATFORM_FALLIBLE_CALLS(PLANNED_FAILURE)

struct entry_by_name {
    const char *name;
    planned_failure *planned;
    // Puts the stand-in in (once: a second plan replaces the first), or the kept
    // function back.
    void (*swap)(bool in);
};

#define ENTRY_BY_NAME(name, result, parameters, arguments, failed)                                 \
    {#name, &planned_##name, [](bool in) {                                                         \
         if (in && platform.name != failing_##name) {                                              \
             kept_##name = platform.name;                                                          \
             platform.name = failing_##name;                                                       \
         } else if (!in) {                                                                         \
             platform.name = kept_##name;                                                          \
         }                                                                                         \
     }},
const entry_by_name entries[] = {PLATFORM_FALLIBLE_CALLS(ENTRY_BY_NAME)};

size_t plan_failure(const char *name, int nth, long error, int times) {
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        if (strcmp(entries[i].name, name) == 0) {
            entries[i].planned->calls = 0;
            entries[i].planned->nth = nth;
            entries[i].planned->times = times;
            entries[i].planned->error = error;
            entries[i].swap(true);
            return i;
        }
    }
    fprintf(stderr, "the platform table has no entry %s\n", name);
    abort();
}

} // namespace

failing_platform_call::failing_platform_call(const char *name, int nth, long error, int times)
    : entry(plan_failure(name, nth, error, times)) {}

failing_platform_call::~failing_platform_call() {
    entries[entry].swap(false);
    entries[entry].planned->nth = 0;
}

int failing_platform_call::calls() const {
    return entries[entry].planned->calls;
}

// Says which planned failures the process never reached.
static void report_unreached_failures(void) {
    for (const entry_by_name &entry : entries) {
        if (entry.planned->nth > entry.planned->calls) {
            fprintf(stderr, "call %d of %s, planned to fail, never came\n", entry.planned->nth,
                    entry.name);
        }
    }
}

void fail_platform_call(const char *name, int nth, long error, int times) {
    static bool reporting = false;
    if (!reporting) {
        reporting = atexit(report_unreached_failures) == 0;
    }
    plan_failure(name, nth, error, times);
}
