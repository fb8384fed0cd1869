#include "tests/support/scenario.h"

#include "tests/support/environment_block.h"

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

static const char scenario_variable[] = "ONEFILE_TEST_SCENARIO";
static const char argument_variable[] = "ONEFILE_TEST_ARGUMENT";

static std::map<std::string, scenario_function> &scenarios() {
    static std::map<std::string, scenario_function> table;
    return table;
}

scenario_registration::scenario_registration(const char *name, scenario_function function) {
    scenarios()[name] = function;
}

void run_requested_scenario(void) {
    const char *name = getenv(scenario_variable);
    if (name == nullptr || *name == 0) {
        return;
    }
    auto found = scenarios().find(name);
    if (found == scenarios().end()) {
        fprintf(stderr, "no scenario %s\n", name);
        exit(100);
    }
    const char *argument = getenv(argument_variable);
    std::string text = argument != nullptr ? argument : "";
    // The scenario runs in a clean state: nothing inherited names it again.
#ifdef _WIN32
    _putenv_s(scenario_variable, "");
#else
    unsetenv(scenario_variable);
#endif
    int code = found->second(text);
    fflush(stdout);
    fflush(stderr);
    exit(code);
}

std::string read_file(const std::string &path) {
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    fclose(file);
    return bytes;
}

void write_file(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        abort();
    }
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

#ifdef _WIN32

std::string make_scratch_directory(const char *tag) {
    static unsigned serial;
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%sonefile_test_%s_%lu_%u", base, tag, GetCurrentProcessId(),
             serial++);
    CreateDirectoryA(path, nullptr);
    return path;
}

static HANDLE inheritable_file(const std::string &path) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_ALWAYS, 0,
                       nullptr);
}

child_result run_scenario(const char *name, const std::string &argument,
                          const std::vector<std::pair<std::string, std::string>> &environment) {
    std::string dir = make_scratch_directory("child");
    std::string out_path = dir + "\\out", err_path = dir + "\\err";
    HANDLE out = inheritable_file(out_path), err = inheritable_file(err_path);
    SetEnvironmentVariableA(scenario_variable, name);
    SetEnvironmentVariableA(argument_variable, argument.c_str());
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto &entry : environment) {
        char old[32768];
        DWORD length = GetEnvironmentVariableA(entry.first.c_str(), old, sizeof old);
        saved.push_back({entry.first, length ? std::string(old, length) : "\x01unset"});
        SetEnvironmentVariableA(entry.first.c_str(),
                                entry.second == "\x01unset" ? nullptr : entry.second.c_str());
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    // Wine now and then fails a start outright; that is no finding of the test.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
    }
    for (const auto &entry : saved) {
        SetEnvironmentVariableA(entry.first.c_str(),
                                entry.second == "\x01unset" ? nullptr : entry.second.c_str());
    }
    SetEnvironmentVariableA(scenario_variable, nullptr);
    SetEnvironmentVariableA(argument_variable, nullptr);
    CloseHandle(out);
    CloseHandle(err);
    child_result result = {-1, false, "", ""};
    if (!started) {
        result.err = "cannot start the test binary";
        return result;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.exit_code = static_cast<int>(code);
    result.aborted = code == 3; // the C runtime's abort()
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    // Text-mode streams of the C runtime end lines with CR LF: compare lines as on POSIX.
    for (std::string *text : {&result.out, &result.err}) {
        std::string plain;
        for (size_t i = 0; i < text->size(); ++i) {
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) {
                plain += (*text)[i];
            }
        }
        *text = plain;
    }
    DeleteFileA(out_path.c_str());
    DeleteFileA(err_path.c_str());
    RemoveDirectoryA(dir.c_str());
    return result;
}

#else

void record_child_end(int pid, child_result &result) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
        result.aborted = WTERMSIG(status) == SIGABRT;
    }
}

std::string make_scratch_directory(const char *tag) {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base == '/' ? base : "/tmp") + "/onefile_test_" + tag + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) {
        abort();
    }
    return buffer.data();
}

child_result run_scenario(const char *name, const std::string &argument,
                          const std::vector<std::pair<std::string, std::string>> &environment) {
    std::string dir = make_scratch_directory("child");
    std::string out_path = dir + "/out", err_path = dir + "/err";
    std::vector<std::pair<std::string, std::string>> changes = {{scenario_variable, name},
                                                                {argument_variable, argument}};
    changes.insert(changes.end(), environment.begin(), environment.end());
    environment_block envp(changes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    self[length > 0 ? length : 0] = 0;
    char *argv[] = {self, nullptr};
    pid_t pid;
    child_result result = {-1, false, "", ""};
    int started = posix_spawn(&pid, self, &actions, nullptr, argv, envp.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        result.err = "cannot start the test binary";
        return result;
    }
    record_child_end(pid, result);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    rmdir(dir.c_str());
    return result;
}

#endif
