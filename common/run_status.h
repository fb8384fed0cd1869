// What a step of a run gives back: success, or the one fixed line that ends the
// run and what that line carries. Steps return it to their caller; only the
// launcher's fail_run prints it and ends the process.
#pragma once

struct run_status {
    const char *line;    // the fixed text, its "%ls" standing for text; null: success
    const wchar_t *text; // for the "%ls": storage that outlives the run; null: none
    bool has_error;      // the line ends with the system's code and text for error
    long error;

    bool failed() const { return line != nullptr; }
};

inline constexpr run_status run_ok = {nullptr, nullptr, false, 0};

inline run_status run_failure(const char *line) {
    return {line, nullptr, false, 0};
}
// error: the system's code, saved right after the call that failed.
inline run_status run_failure_with_error(const char *line, long error) {
    return {line, nullptr, true, error};
}
inline run_status run_failure_with_text(const char *line, const wchar_t *text) {
    return {line, text, false, 0};
}
inline run_status run_failure_with_text_and_error(const char *line, const wchar_t *text,
                                                  long error) {
    return {line, text, true, error};
}
