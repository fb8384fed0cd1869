/*
 * Runs a child with its standard output and error captured in files of a fresh scratch directory,
 * through CreateProcessW on Windows and posix_spawn on POSIX. start_process records the directory,
 * the process id or handle, and a failure text when the start failed. process_has_ended polls
 * without collecting. finish_process waits, decodes the exit, reads and deletes the stream files
 * and removes the directory. A failed start leaves id at -1 and ended true, so finish_process
 * returns exit_code -1 with the reason at the front of err.
 */
#include "tests/support/process.h"

#include "tests/support/environment_block.h"
#include "tests/support/scenario.h" // make_scratch_directory, read_file, write_file

#include <gtest/gtest.h>

#include <string.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

process_end run_process(const process_options &options) {
    running_process process = start_process(options);
    return finish_process(process);
}

#ifdef _WIN32

bool process_end::aborted() const {
    return exit_code == 3; // the C runtime's abort()
}

// The handle is inheritable so the child can receive it as a standard stream; for writing the file
// is created or truncated, for reading it must already exist.
static HANDLE inheritable(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

// The environment changes, made in this process's own environment for the start;
// returns what they replaced, to be put back the same way.
static std::vector<std::pair<std::string, std::string>>
change_environment(const std::vector<std::pair<std::string, std::string>> &changes) {
    // Each replaced value goes to the front, so restoring applies them in reverse. If X goes from
    // o to a and then to b, saved becomes (X,a),(X,o), and restoring ends at o. A lookup that
    // returns length 0 is saved as the deletion marker.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto &entry : changes) {
        static char old[32768];
        DWORD length = GetEnvironmentVariableA(entry.first.c_str(), old, sizeof old);
        saved.insert(saved.begin(), {entry.first, length ? std::string(old, length) : "\x01unset"});
        SetEnvironmentVariableA(entry.first.c_str(),
                                entry.second == "\x01unset" ? nullptr : entry.second.c_str());
    }
    return saved;
}

running_process start_process(const process_options &options) {
    running_process process;
    process.dir = make_scratch_directory("process");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Without input the child shares this process's standard input; with it, the bytes go through
    // a file opened for reading.
    if (options.input) {
        write_file(process.dir + "\\in", *options.input);
        in = inheritable(process.dir + "\\in", false);
    }
    HANDLE out = inheritable(process.dir + "\\out", true);
    HANDLE err = inheritable(process.dir + "\\err", true);
    std::string executable = options.executable.empty() ? options.argv[0] : options.executable;
    std::wstring application(executable.begin(), executable.end());
    std::wstring command =
        options.command_line.empty() ? L"\"" + application + L"\"" : options.command_line;
    // The child takes its environment at creation, so the changes hold only around CreateProcessW
    // and are put back right after it, whether or not it started.
    std::vector<std::pair<std::string, std::string>> saved =
        change_environment(options.environment);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION created = {};
    // Wine now and then fails a start outright; that is no finding of the test.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(application.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &startup, &created);
    }
    change_environment(saved);
    if (options.input) {
        CloseHandle(in);
    }
    // The child holds its own inherited copies, so closing ours leaves its streams open.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        process.failure = "cannot start " + executable;
        process.ended = true;
        return process;
    }
    // Only the process handle is kept, carried in id.
    CloseHandle(created.hThread);
    process.id = reinterpret_cast<intptr_t>(created.hProcess);
    return process;
}

bool process_has_ended(running_process &process) {
    return process.ended ||
           WaitForSingleObject(reinterpret_cast<HANDLE>(process.id), 0) == WAIT_OBJECT_0;
}

// Text-mode streams of the C runtime end lines with CR LF: tests compare lines as
// on POSIX.
static std::string fold_crlf(const std::string &text) {
    // Drops a CR only when an LF follows, so a lone CR, even at the very end, is kept: a CR LF b
    // CR becomes a LF b CR.
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

process_end finish_process(running_process process) {
    process_end end;
    // A process that never started has id -1 and keeps exit_code -1.
    if (process.id != -1) {
        HANDLE handle = reinterpret_cast<HANDLE>(process.id);
        WaitForSingleObject(handle, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        CloseHandle(handle);
        process.id = -1;
        end.exit_code = static_cast<int>(code);
    }
    end.out = fold_crlf(read_file(process.dir + "\\out"));
    // The failure text, empty after a normal start, comes before whatever the child wrote.
    end.err = process.failure + fold_crlf(read_file(process.dir + "\\err"));
    for (const char *file : {"\\in", "\\out", "\\err"}) {
        DeleteFileA((process.dir + file).c_str());
    }
    RemoveDirectoryA(process.dir.c_str());
    return end;
}

#else

extern char **environ;

bool process_end::aborted() const {
    return signal == SIGABRT;
}

// The program's path: argv[0] as it is when it has a slash, else the first match
// on the PATH the process gets.
static std::string program_path(const std::string &name, char **envp) {
    // For example, with PATH=/a:/b and name x it tries /a/x and then /b/x; if neither is
    // executable, x is returned unchanged.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::string path;
    // The child's environment is searched, not this process's, and the scan does not stop, so the
    // last PATH= entry wins.
    for (char **entry = envp; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "PATH=", 5) == 0) {
            path = *entry + 5;
        }
    }
    // The test start <= size lets the element after a trailing colon be tried too.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        std::string candidate = path.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return name;
}

static void set_console_defaults(posix_spawnattr_t &attributes, bool new_session) {
    sigset_t console, none;
    sigemptyset(&console);
    sigemptyset(&none);
    for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaddset(&console, signal_number);
    }
    // With either flag below the child leads a group numbered by its own pid, which finish_process
    // relies on when it signals -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &console);
    posix_spawnattr_setsigmask(&attributes, &none);
    // With a terminal the child gets a session of its own, whose leader also leads a new group, so
    // the terminal it opens can become its controlling one; otherwise it gets only a new group.
    posix_spawnattr_setflags(&attributes,
                             (new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

running_process start_process(const process_options &options) {
    running_process process;
    process.dir = make_scratch_directory("process");
    process.own_group = options.own_group;
    environment_block envp(options.environment);
    // A copy, so argument0 can replace element 0 without touching options; argv points into these
    // strings, so they must stay unchanged until the spawn.
    std::vector<std::string> elements = options.argv;
    if (!options.argument0.empty()) {
        elements[0] = options.argument0;
    }
    std::vector<char *> argv;
    for (std::string &element : elements) {
        argv.push_back(&element[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string in = process.dir + "/in", out = process.dir + "/out", err = process.dir + "/err";
    // A terminal takes precedence, and input is then neither written nor used.
    if (!options.terminal.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, options.terminal.c_str(), O_RDWR, 0);
    } else if (options.input) {
        write_file(in, *options.input);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With a descriptor, no err file is created, and reading it later yields nothing.
    if (options.error_descriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.error_descriptor, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    if (!options.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_group) {
        set_console_defaults(attributes, !options.terminal.empty());
    }
    // The program is found by its real name even where argument0 says something else.
    std::string program = options.executable.empty() ? program_path(options.argv[0], envp.envp())
                                                     : options.executable;
    if (options.deadline_seconds > 0) {
        process.has_deadline = true;
        process.deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(options.deadline_seconds);
    }
    pid_t pid;
    int started =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number rather than setting errno.
    if (started != 0) {
        process.failure = "cannot start " + program + ": " + strerror(started);
        process.ended = true;
        return process;
    }
    process.id = pid;
    return process;
}

// Reaps the process once it has ended; only an interrupted wait is tried again, so
// a wait that fails otherwise (ECHILD: someone else reaped it) ends the wait with
// the reason instead of spinning.
static bool reap(running_process &process, bool block) {
    if (process.ended) {
        return true;
    }
    for (;;) {
        pid_t result =
            waitpid(static_cast<pid_t>(process.id), &process.status, block ? 0 : WNOHANG);
        if (result == static_cast<pid_t>(process.id)) {
            process.ended = true;
            return true;
        }
        if (result == 0) {
            return false;
        }
        if (errno != EINTR) {
            process.failure = std::string("its end was lost: ") + strerror(errno);
            process.id = -1;
            process.ended = true;
            return true;
        }
    }
}

bool process_has_ended(running_process &process) {
    return reap(process, false);
}

process_end finish_process(running_process process) {
    process_end end;
    if (process.has_deadline) {
        bool killed = false;
        while (!reap(process, false)) {
            if (!killed && std::chrono::steady_clock::now() > process.deadline) {
                ADD_FAILURE() << "the process hangs";
                pid_t pid = static_cast<pid_t>(process.id);
                // A negative pid signals the whole group, children included; this is only used
                // with own_group, since only then is the group the child's own.
                kill(process.own_group ? -pid : pid, SIGKILL);
                killed = true;
            }
            // Polling goes on after the kill until the process is reaped; a killed process then
            // reports signal 9 and exit code 137.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else {
        reap(process, true);
    }
    // id is -1 when the start failed or the end was lost, and exit_code then stays -1.
    if (process.id != -1) {
        if (WIFEXITED(process.status)) {
            end.exit_code = WEXITSTATUS(process.status);
        } else if (WIFSIGNALED(process.status)) {
            end.signal = WTERMSIG(process.status);
            // For example, SIGABRT, which is 6 on Linux, gives exit code 134.
            end.exit_code = 128 + end.signal;
        }
        process.id = -1;
    }
    end.out = read_file(process.dir + "/out");
    end.err = process.failure + read_file(process.dir + "/err");
    for (const char *file : {"/in", "/out", "/err"}) {
        unlink((process.dir + file).c_str());
    }
    // rmdir removes only an empty directory, so the files are unlinked first.
    rmdir(process.dir.c_str());
    return end;
}

#endif
