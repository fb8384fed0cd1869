// The main library of a Python application: CPython embedded, with its standard
// library under lib/ and the application's package app/ unpacked beside this
// library. The launcher is the program's sys.executable, so it must also act as
// the interpreter when the application (subprocess, multiprocessing's spawn, a
// test runner) starts sys.executable with Python's own command line.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <wchar.h>

#define APP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set in the environment of everything the application starts: code that runs
// sys.executable (subprocess, multiprocessing, test runners) means the
// interpreter, with any command line, a script's path included.
const char interpreter_variable[] = "ONEFILE_PYTHON_CHILD";

// Started by a user, the launcher is the application, unless its command line
// begins with one of Python's own short options (-c, -m, -I, -X ...) or is "-"
// (the program on standard input); "--name" options are the application's.
bool is_interpreter_command_line(int argc, wchar_t **argv) {
    if (getenv(interpreter_variable) != nullptr) {
        return true;
    }
    return argc > 1 && argv[1][0] == L'-' && argv[1][1] != L'-';
}

// The bytes of the command line, which CPython decodes its own way, as python3
// does (its UTF-8 mode, its surrogate escapes): the launcher decoded them in the
// environment's locale, each byte it could not decode kept as U+DC80..U+DCFF.
std::vector<std::string> command_line_bytes(int argc, wchar_t **argv) {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }
    locale_t before = uselocale(locale);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string bytes;
        mbstate_t state;
        memset(&state, 0, sizeof state);
        for (const wchar_t *c = argv[i]; *c != 0; ++c) {
            char out[MB_LEN_MAX];
            size_t length = *c >= 0xDC80 && *c <= 0xDCFF ? 0 : wcrtomb(out, *c, &state);
            if (length == 0 || length == static_cast<size_t>(-1)) {
                out[0] = static_cast<char>(length == 0 ? *c - 0xDC00 : '?');
                length = 1;
                memset(&state, 0, sizeof state);
            }
            bytes.append(out, length);
        }
        arguments.push_back(bytes);
    }
    uselocale(before);
    freelocale(locale);
    return arguments;
}

// Python's own way to end on a failed start: its message, then exit(1); a
// request to end (-V, -h) ends with its code.
int failed_start(PyStatus status, PyConfig *config) {
    if (config != nullptr) {
        PyConfig_Clear(config);
    }
    if (PyStatus_IsExit(status)) {
        return status.exitcode;
    }
    Py_ExitStatusException(status);
}

} // namespace

APP_EXPORT int run_code(int argc, wchar_t **argv, const wchar_t *main_library) {
    std::wstring home = main_library;
    home.erase(home.find_last_of(L'/'));
    bool interpreter = is_interpreter_command_line(argc, argv);
    setenv(interpreter_variable, "1", 1);

    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.parse_argv = interpreter;
    if (!interpreter) {
        // The application's interpreter is the one it ships: PYTHONHOME,
        // PYTHONPATH and the user's site-packages must not change it.
        preconfig.use_environment = 0;
    }
    std::vector<std::string> bytes = command_line_bytes(argc, argv);
    std::vector<char *> byte_argv;
    for (std::string &argument : bytes) {
        byte_argv.push_back(&argument[0]);
    }
    byte_argv.push_back(nullptr);
    PyStatus status = Py_PreInitializeFromBytesArgs(&preconfig, argc, byte_argv.data());
    if (PyStatus_Exception(status)) {
        return failed_start(status, nullptr);
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = interpreter;
    if (!interpreter) {
        config.use_environment = 0;
        config.user_site_directory = 0;
        // Its bytecode was compiled when it was packed; the unpacked directory,
        // kept by --cache, is not a place to write.
        config.write_bytecode = 0;
    }
    status = PyConfig_SetString(&config, &config.home, home.c_str());
    if (!PyStatus_Exception(status)) {
        status = PyConfig_SetBytesString(&config, &config.executable, byte_argv[0]);
    }
    if (!PyStatus_Exception(status)) {
        status = PyConfig_SetBytesArgv(&config, argc, byte_argv.data());
    }
    if (!PyStatus_Exception(status) && !interpreter) {
        // A directory run as a script: app/__main__.py, with app/ first on
        // sys.path, never the launcher's own folder; sys.argv stays the launcher's.
        status = PyConfig_SetString(&config, &config.run_filename, (home + L"/app").c_str());
    }
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    if (PyStatus_Exception(status)) {
        return failed_start(status, &config);
    }
    PyConfig_Clear(&config);
    return Py_RunMain();
}
