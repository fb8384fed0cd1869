// The one way tests run a process (the test binary as a scenario, a built
// launcher, the packer, a tool): start it with options, act on it while it runs
// if need be, then finish with what it did.
#pragma once

#include <chrono>
#include <optional>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

// Every member after argv has an initializer, so that a call may name only the first few.
struct process_options {
    // POSIX: the argument vector, element 0 the program, looked up on PATH when it
    // has no slash. Windows: element 0 is the program; command_line carries the rest.
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment = {}; // "\x01unset" deletes
    std::string directory = {};     // POSIX: the working directory; empty: this one's
    std::string argument0 = {};     // what the program sees as element 0; empty: argv[0]
    std::string executable = {};    // the file run, when it is not argv[0]
    std::wstring command_line = {}; // Windows: the whole command line; empty: the program quoted
    // The bytes on standard input, from a file; none: this process's own input.
    std::optional<std::string> input = {};
    // POSIX: a terminal that becomes the controlling terminal and standard input of
    // a session of its own (needs own_group).
    std::string terminal = {};
    // POSIX: a descriptor that becomes standard error instead of a collected file.
    int error_descriptor = -1;
    // POSIX: a process group of its own, so that a signal to the group reaches the
    // process and its children together as one from a terminal does, with the
    // console signals at their defaults and none blocked, whatever this test was
    // started with (a background job ignores SIGINT, say).
    bool own_group = false;
    // POSIX: after this many seconds the process (its group) is killed and the test
    // fails, so that a hang fails instead of stopping the run; 0: no limit.
    int deadline_seconds = 0;
};

struct running_process {
    intptr_t id = -1;    // POSIX: the process id; Windows: the process handle; -1: not started
    std::string dir;     // where its standard streams go
    std::string failure; // why it did not start, or why its end was lost
    bool ended = false;
    int status = 0; // POSIX: the wait status, once ended
    bool own_group = false;
    std::chrono::steady_clock::time_point deadline;
    bool has_deadline = false;
};

struct process_end {
    int exit_code = -1; // the exit code (Windows: all 32 bits); 128 + N when signal N ended it
    int signal = 0;     // POSIX: the signal that ended it, 0 when it exited
    std::string out;    // standard output; standard error below, CR LF read as LF on Windows
    std::string err;    // a start or wait that failed says so here, and exit_code stays -1
    // Ended by abort(): SIGABRT on POSIX, the C runtime's exit code 3 on Windows.
    bool aborted() const;
};

running_process start_process(const process_options &options);
// POSIX: true once the process has ended (it is reaped then; finish_process still
// collects it).
bool process_has_ended(running_process &process);
// Waits for the end and collects the streams; the stream files are removed.
process_end finish_process(running_process process);
// Starts and finishes.
process_end run_process(const process_options &options);
