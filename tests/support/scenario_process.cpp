#include "tests/support/scenario_process.h"

#include "tests/support/environment_block.h"

#include "launcher/child_process.h" // build_child_command_line, for the Windows command line
#include "platform/platform.h"
#include "tests/support/scenario.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

bool wait_for_path(const std::string &path) {
    for (int i = 0; i < 3000; ++i) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) {
            return true;
        }
        platform_sleep_ms(10);
    }
    return false;
}

#ifdef _WIN32

std::string own_binary_path(void) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return self;
}

static HANDLE inheritable(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

scenario_process start_scenario(const char *name, const std::string &argument,
                                const scenario_options &options) {
    scenario_process process = {0, make_scratch_directory("process")};
    write_file(process.dir + "\\in", options.input);
    HANDLE in = inheritable(process.dir + "\\in", false);
    HANDLE out = inheritable(process.dir + "\\out", true);
    HANDLE err = inheritable(process.dir + "\\err", true);
    std::string executable = options.executable.empty() ? own_binary_path() : options.executable;
    std::wstring application(executable.begin(), executable.end());
    std::wstring argument0 = options.argument0.empty() ? application : options.argument0;
    // An empty element is written as a pair of quotes, which the splitting keeps.
    std::wstring command = L"\"" + argument0 + L"\"";
    for (const std::wstring &element : options.arguments) {
        command += L" ";
        if (element.empty()) {
            command += L"\"\"";
            continue;
        }
        child_command_line[0] = 0;
        wchar_t *one[] = {const_cast<wchar_t *>(element.c_str())};
        build_child_command_line(1, one);
        command += child_command_line;
    }
    SetEnvironmentVariableA("ONEFILE_TEST_SCENARIO", name);
    SetEnvironmentVariableA("ONEFILE_TEST_ARGUMENT", argument.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION created = {};
    BOOL started = CreateProcessW(application.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &created);
    SetEnvironmentVariableA("ONEFILE_TEST_SCENARIO", nullptr);
    SetEnvironmentVariableA("ONEFILE_TEST_ARGUMENT", nullptr);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        fprintf(stderr, "cannot start %s\n", executable.c_str());
        abort();
    }
    CloseHandle(created.hThread);
    process.id = reinterpret_cast<intptr_t>(created.hProcess);
    return process;
}

scenario_end finish_scenario(const scenario_process &process) {
    HANDLE handle = reinterpret_cast<HANDLE>(process.id);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    scenario_end end = {code, 0, read_file(process.dir + "\\out"),
                        read_file(process.dir + "\\err")};
    // Text-mode streams end lines with CR LF: compare lines as on POSIX.
    for (std::string *text : {&end.out, &end.err}) {
        std::string plain;
        for (size_t i = 0; i < text->size(); ++i) {
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) {
                plain += (*text)[i];
            }
        }
        *text = plain;
    }
    for (const char *file : {"\\in", "\\out", "\\err"}) {
        DeleteFileA((process.dir + file).c_str());
    }
    RemoveDirectoryA(process.dir.c_str());
    return end;
}

#else

static std::string narrow(const std::wstring &text) {
    std::vector<char> bytes(text.size() * 4 + 1);
    platform_narrow_text(text.c_str(), bytes.data(), bytes.size());
    return bytes.data();
}

std::string own_binary_path(void) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    self[length > 0 ? length : 0] = 0;
    return self;
}

scenario_process start_scenario(const char *name, const std::string &argument,
                                const scenario_options &options) {
    scenario_process process = {0, make_scratch_directory("process")};
    write_file(process.dir + "/in", options.input);
    environment_block envp({{"ONEFILE_TEST_SCENARIO", name}, {"ONEFILE_TEST_ARGUMENT", argument}});
    std::string executable = options.executable.empty() ? own_binary_path() : options.executable;
    std::vector<std::string> elements = {options.argument0.empty() ? executable
                                                                   : narrow(options.argument0)};
    for (const std::wstring &element : options.arguments) {
        elements.push_back(narrow(element));
    }
    std::vector<char *> argv;
    for (auto &element : elements) {
        argv.push_back(&element[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string in = process.dir + "/in", out = process.dir + "/out", err = process.dir + "/err";
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int started =
        posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        fprintf(stderr, "cannot start %s\n", executable.c_str());
        abort();
    }
    process.id = pid;
    return process;
}

scenario_end finish_scenario(const scenario_process &process) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(process.id), &status, 0) < 0) {
    }
    scenario_end end = {0, 0, read_file(process.dir + "/out"), read_file(process.dir + "/err")};
    if (WIFEXITED(status)) {
        end.exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    for (const char *file : {"/in", "/out", "/err"}) {
        unlink((process.dir + file).c_str());
    }
    rmdir(process.dir.c_str());
    return end;
}

#endif
