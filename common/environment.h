// Access to the process environment by 8-bit ASCII variable names.
#pragma once

// The variables that connect a parent instance, its child and the application.
extern const char parent_variable[];    // "QUARLO_ONEFILE_PARENT": the parent's process id
extern const char start_variable[];     // "QUARLO_ONEFILE_START": the TIME token
extern const char time_us_variable[];   // "QUARLO_ONEFILE_TIME_US": the TIME_US token
extern const char random_variable[];    // "QUARLO_ONEFILE_RANDOM": the RANDOM token
extern const char directory_variable[]; // "QUARLO_ONEFILE_DIRECTORY": the launcher's directory
extern const char argv0_variable[];     // "QUARLO_ORIGINAL_ARGV0": argv[0] as typed
extern const char target_variable[];    // "QUARLO_ONEFILE_TARGET": the run's target directory

// A new heap copy of the variable's value; null when it is unset or empty. A
// name or value that does not fit its buffer ends the process with abort().
wchar_t *get_env_var(const char *name);

// Sets the variable; a null value deletes it. The result is not examined.
void set_env_var(const char *name, const wchar_t *value);
