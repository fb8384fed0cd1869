// The main library of a Python application: CPython embedded, with its standard
// library under lib/ and the application's package app/ unpacked beside this
// library. The launcher is the program's sys.executable, so it must also act as
// the interpreter when the application (subprocess, multiprocessing's spawn, a
// test runner) starts sys.executable with Python's own command line.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdlib.h>
#include <string>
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
    PyStatus status = Py_PreInitializeFromArgs(&preconfig, argc, argv);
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
        status = PyConfig_SetString(&config, &config.executable, argv[0]);
    }
    if (!PyStatus_Exception(status)) {
        status = PyConfig_SetArgv(&config, argc, argv);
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
