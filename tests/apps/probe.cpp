// A main library for end-to-end tests: it reports what the application sees and
// does what its first argument asks.
//   report [CODE]   print argv, the main library path and the environment; return CODE
//   exit CODE       return CODE (any 32-bit value, 0x... accepted)
//   exit-process CODE  print "main=" the main library path, unflushed, and end the
//                   process with the C library's exit(CODE)
//   codes ARG...    print each ARG's wide characters as hexadecimal numbers
//   rerun [LAUNCHER]  start LAUNCHER (default: argv[0]) with "report", return its code
//   rerun-in-temp DIR  set TEMP, TMP and TMPDIR to DIR ("-": unset them), print
//                   "outer=" the main library path, then as rerun with argv[0]
//   write-beside    try to append to data/note.txt beside the main library and to
//                   append to (make) data/written.txt; print "note.txt=" and
//                   "written.txt=", each ok or refused
//   replace-beside  write data/note.txt anew beside itself and rename it over the
//                   packed one, as an interpreter writes its bytecode; print
//                   "note.txt=" replaced or refused
//   close-descriptors MS FILE  (POSIX) close every descriptor above 2, then as sleep
//   sleep MS [FILE]         write FILE (below) when given, wait, then return 0
//   ignore-signals MS FILE  the same, with the console signals ignored (POSIX)
//   link-out DIR            plant a symbolic link to DIR in the target directory
//   signals MS FILE         (POSIX) the same as sleep, appending the number of each
//                           signal received to FILE.signals; SIGINT, SIGTERM, SIGHUP
//                           and SIGQUIT end the wait, SIGUSR1, SIGUSR2 and SIGALRM not
//   error-mode              (Windows) print the C runtime's error mode
//   die SIGNAL              (POSIX) end by SIGNAL, its default action restored
//   descriptors FILE        (POSIX) write the open descriptors' numbers to FILE,
//                           comma-separated, in ascending order
//   wait-all                (POSIX) start a child that ends at once, then wait for
//                           every child there is; print "waited=" their count
//   daemon MS FILE          (POSIX) fork a process in a session of its own that closes
//                           every descriptor above 2, writes FILE (its "pid=" its own)
//                           and waits MS; return 0 at once
//   relaunch MS FILE        start the launcher again with "read-later MS FILE", wait
//                           until that run's application has begun, return 0
//   read-later MS FILE      write FILE.running, wait, then write FILE: "main=" the main
//                           library path and "note=" data/note.txt beside it, or "missing"
// FILE, written whole or not at all: "main=" the main library path and
// "parent=" QUARLO_ONEFILE_PARENT and "pid=" the application's process id, a line
// each; it tells a test the child runs.
#include "../../examples/app_text.h"

#include <stdint.h>
#include <stdio.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <wchar.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define APP_EXPORT extern "C" __declspec(dllexport)
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#define APP_EXPORT extern "C" __attribute__((visibility("default")))
extern char **environ;
#endif

static void show(const char *name) {
    const char *value = getenv(name);
    printf("%s=%s\n", name, value != nullptr ? value : "(unset)");
}

static int rerun(const wchar_t *launcher) {
    fflush(stdout);
#ifdef _WIN32
    std::wstring quoted = L"\"" + std::wstring(launcher) + L"\"";
    const wchar_t *args[] = {quoted.c_str(), L"report", nullptr};
    return static_cast<int>(_wspawnv(_P_WAIT, launcher, args));
#else
    std::string path = utf8(launcher);
    char report[] = "report";
    char *args[] = {&path[0], report, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ) != 0) {
        return 99;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
#endif
}

// Starts the launcher again with arguments and leaves it running.
static int start_detached(const wchar_t *launcher, const std::vector<std::wstring> &arguments) {
#ifdef _WIN32
    std::wstring quoted = L"\"" + std::wstring(launcher) + L"\"";
    std::vector<const wchar_t *> args = {quoted.c_str()};
    for (const std::wstring &argument : arguments) {
        args.push_back(argument.c_str());
    }
    args.push_back(nullptr);
    return _wspawnv(_P_NOWAIT, launcher, args.data()) == -1 ? 99 : 0;
#else
    std::vector<std::string> texts = {utf8(launcher)};
    for (const std::wstring &argument : arguments) {
        texts.push_back(utf8(argument.c_str()));
    }
    std::vector<char *> args;
    for (std::string &text : texts) {
        args.push_back(&text[0]);
    }
    args.push_back(nullptr);
    pid_t pid;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? 0 : 99;
#endif
}

// Writes text to path whole or not at all.
static void write_whole(const std::string &path, const std::string &text) {
    std::string partial = path + ".partial";
    FILE *out = fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        return;
    }
    fputs(text.c_str(), out);
    fclose(out);
    rename(partial.c_str(), path.c_str());
}

static void mark_running(const wchar_t *file, const wchar_t *main_library) {
    std::string path = utf8(file), partial = path + ".partial";
    FILE *out = fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        return;
    }
    const char *parent = getenv("QUARLO_ONEFILE_PARENT");
    fprintf(out, "main=%s\nparent=%s\npid=%ld\n", utf8(main_library).c_str(), parent ? parent : "",
            static_cast<long>(getpid()));
    fclose(out);
    rename(partial.c_str(), path.c_str());
}

static void wait_ms(long long milliseconds) {
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
#endif
}

#ifndef _WIN32
static int signal_record = -1;
static volatile sig_atomic_t end_requested;

static void record_signal(int number) {
    char text[4] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10),
                    '\n', 0};
    const char *start = number < 10 ? text + 1 : text;
    ssize_t ignored = write(signal_record, start, static_cast<size_t>(text + 3 - start));
    (void)ignored;
    if (number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGQUIT) {
        end_requested = 1;
    }
}

static int record_signals(long long milliseconds, const wchar_t *file,
                          const wchar_t *main_library) {
    signal_record = open((utf8(file) + ".signals").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    struct sigaction action = {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaction(number, &action, nullptr);
    }
    mark_running(file, main_library);
    for (long long waited = 0; waited < milliseconds && !end_requested; waited += 10) {
        wait_ms(10);
    }
    // A while longer, so that a signal delivered twice is recorded twice.
    wait_ms(300);
    return 0;
}
#endif

#ifndef _WIN32
static std::string open_descriptors(void) {
    std::set<int> numbers;
    if (DIR *listing = opendir("/proc/self/fd")) {
        while (struct dirent *entry = readdir(listing)) {
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(listing)) {
                numbers.insert(atoi(entry->d_name));
            }
        }
        closedir(listing);
    }
    std::string text;
    for (int number : numbers) {
        text += (text.empty() ? "" : ",") + std::to_string(number);
    }
    return text;
}
#endif

// A symbolic link in the directory of the main library, to dir.
static int link_out(const wchar_t *dir, const wchar_t *main_library) {
#ifdef _WIN32
    (void)dir, (void)main_library;
    return 3; // POSIX only
#else
    std::string target_directory = utf8(main_library);
    target_directory.erase(target_directory.rfind('/'));
    return symlink(utf8(dir).c_str(), (target_directory + "/link-out").c_str()) == 0 ? 0 : 4;
#endif
}

APP_EXPORT int run_code(int argc, wchar_t **argv, const wchar_t *main_library) {
    std::string mode = argc > 1 ? utf8(argv[1]) : "report";
    long long code = argc > 2 ? strtoll(utf8(argv[2]).c_str(), nullptr, 0) : 0;
    if (mode == "exit") {
        return static_cast<int>(static_cast<unsigned int>(code));
    }
    if (mode == "exit-process") {
        // Left in the buffer: the C library's exit writes it out.
        printf("main=%s\n", utf8(main_library).c_str());
        exit(static_cast<int>(code));
    }
    if (mode == "sleep" || mode == "ignore-signals") {
#ifndef _WIN32
        if (mode == "ignore-signals") {
            for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
                signal(signal_number, SIG_IGN);
            }
        }
#endif
        if (argc > 3) {
            mark_running(argv[3], main_library);
        }
        wait_ms(code);
        return 0;
    }
#ifdef _WIN32
    if (mode == "error-mode") {
        printf("error-mode=%d\n", _set_error_mode(_REPORT_ERRMODE));
        return 0;
    }
#else
    if (mode == "signals") {
        return argc > 3 ? record_signals(code, argv[3], main_library) : 2;
    }
    if (mode == "die") {
        signal(static_cast<int>(code), SIG_DFL);
        raise(static_cast<int>(code));
        return 97;
    }
    if (mode == "wait-all") {
        if (fork() == 0) {
            _exit(0);
        }
        int waited = 0, status = 0;
        while (wait(&status) > 0) {
            ++waited;
        }
        printf("waited=%d\n", waited);
        return 0;
    }
    if (mode == "daemon" && argc > 3) {
        if (fork() == 0) {
            setsid();
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            mark_running(argv[3], main_library);
            wait_ms(code);
            _exit(0);
        }
        return 0;
    }
    if (mode == "descriptors" && argc > 2) {
        write_whole(utf8(argv[2]), open_descriptors());
        return 0;
    }
#endif
    if (mode == "link-out") {
        return argc > 2 ? link_out(argv[2], main_library) : 2;
    }
    if (mode == "relaunch" && argc > 3) {
        if (start_detached(argv[0], {L"read-later", argv[2], argv[3]}) != 0) {
            return 99;
        }
        std::string running = utf8(argv[3]) + ".running";
        for (int waited = 0; waited < 30000; waited += 10) {
            if (FILE *file = fopen(running.c_str(), "rb")) {
                fclose(file);
                return 0;
            }
            wait_ms(10);
        }
        return 98;
    }
    if (mode == "read-later" && argc > 3) {
        write_whole(utf8(argv[3]) + ".running", "");
        wait_ms(code);
        std::string main = utf8(main_library);
        std::string note_path = main.substr(0, main.find_last_of("/\\") + 1) + "data/note.txt";
        FILE *note = fopen(note_path.c_str(), "rb");
        char text[256] = "missing";
        if (note != nullptr) {
            size_t got = fread(text, 1, sizeof text - 1, note);
            text[got] = 0;
            fclose(note);
        }
        write_whole(utf8(argv[3]), "main=" + main + "\nnote=" + text);
        return 0;
    }
    if (mode == "digest" && argc > 2) {
        // FNV-1a of a file beside the main library: what the run unpacked, checked in place.
        std::string main = utf8(main_library);
        FILE *file =
            fopen((main.substr(0, main.find_last_of("/\\") + 1) + utf8(argv[2])).c_str(), "rb");
        uint64_t hash = 14695981039346656037ull;
        for (int c; file != nullptr && (c = fgetc(file)) != EOF;) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        printf("digest=%016llx\n", file != nullptr ? static_cast<unsigned long long>(hash) : 0ull);
        if (file != nullptr) {
            fclose(file);
        }
        return 0;
    }
    if (mode == "rerun-in-temp" && argc > 2) {
        std::string folder = utf8(argv[2]);
        for (const char *name : {"TEMP", "TMP", "TMPDIR"}) {
#ifdef _WIN32
            // "NAME=" unsets; the C runtime passes the change on to the system's copy.
            std::wstring setting =
                std::wstring(name, name + strlen(name)) + L"=" + (folder == "-" ? L"" : argv[2]);
            _wputenv(setting.c_str());
#else
            if (folder == "-") {
                unsetenv(name);
            } else {
                setenv(name, folder.c_str(), 1);
            }
#endif
        }
        printf("outer=%s\n", utf8(main_library).c_str());
        return rerun(argv[0]);
    }
    if (mode == "codes") {
        for (int i = 2; i < argc; ++i) {
            printf("argv[%d]=", i);
            for (const wchar_t *c = argv[i]; *c != 0; ++c) {
                printf(c == argv[i] ? "%X" : " %X", static_cast<unsigned>(*c));
            }
            printf("\n");
        }
        return 0;
    }
    if (mode == "rerun") {
        const wchar_t *launcher = argc > 2 ? argv[2] : argv[0];
        printf("rerun of %s\n", utf8(launcher).c_str());
        return rerun(launcher);
    }
    if (mode == "write-beside") {
        std::string main = utf8(main_library);
        std::string data = main.substr(0, main.find_last_of("/\\") + 1) + "data/";
        for (const char *name : {"note.txt", "written.txt"}) {
            FILE *file = fopen((data + name).c_str(), "ab");
            bool written = file != nullptr && fputs("written by the application\n", file) >= 0;
            written = file != nullptr && fclose(file) == 0 && written;
            printf("%s=%s\n", name, written ? "ok" : "refused");
        }
        return 0;
    }
    if (mode == "replace-beside") {
        std::string main = utf8(main_library);
        std::string note = main.substr(0, main.find_last_of("/\\") + 1) + "data/note.txt";
        FILE *file = fopen((note + ".new").c_str(), "wb");
        bool written = file != nullptr && fputs("replaced by the application\n", file) >= 0;
        written = file != nullptr && fclose(file) == 0 && written;
        written = written && rename((note + ".new").c_str(), note.c_str()) == 0;
        printf("note.txt=%s\n", written ? "replaced" : "refused");
        return 0;
    }
#ifndef _WIN32
    if (mode == "close-descriptors" && argc > 3) {
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        mark_running(argv[3], main_library);
        wait_ms(code);
        return 0;
    }
#endif
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; ++i) {
        printf("argv[%d]=%s\n", i, utf8(argv[i]).c_str());
    }
    printf("main=%s\n", utf8(main_library).c_str());
    show("QUARLO_ORIGINAL_ARGV0");
    show("QUARLO_ONEFILE_DIRECTORY");
    show("QUARLO_ONEFILE_PARENT");
    show("QUARLO_ONEFILE_RANDOM");
    show("QUARLO_ONEFILE_TARGET");
    // The names of every variable of ours that the application sees, sorted.
    std::set<std::string> ours;
#ifdef _WIN32
    // The system's copy: the C runtime's does not show what a --cache run sets in
    // its own process.
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *at = block; *at != 0; at += wcslen(at) + 1) {
        std::string setting = utf8(at);
#else
    for (char **at = environ; *at != nullptr; ++at) {
        std::string setting = *at;
#endif
        if (setting.compare(0, 7, "QUARLO_") == 0) {
            ours.insert(setting.substr(0, setting.find('=')));
        }
    }
#ifdef _WIN32
    FreeEnvironmentStringsW(block);
#endif
    std::string names;
    for (const std::string &name : ours) {
        names += (names.empty() ? "" : " ") + name;
    }
    printf("variables=%s\n", names.c_str());
#ifndef _WIN32
    struct sigaction child_ended;
    sigaction(SIGCHLD, nullptr, &child_ended);
    printf("sigchld=%s\n", child_ended.sa_handler == SIG_IGN ? "ignored" : "default");
#endif
    fflush(stdout);
    return static_cast<int>(code);
}
