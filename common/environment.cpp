/*
 * Widens each ASCII variable name into a stack buffer (a name longer than 39 characters aborts)
 * and passes it to the platform's environment calls; reads land in one static buffer and come back
 * as a heap copy the caller owns.
 */
#include "common/environment.h"

#include "common/wide_text.h"
#include "platform/platform.h"

const char parent_variable[] = "QUARLO_ONEFILE_PARENT";
const char start_variable[] = "QUARLO_ONEFILE_START";
const char time_us_variable[] = "QUARLO_ONEFILE_TIME_US";
const char random_variable[] = "QUARLO_ONEFILE_RANDOM";
const char directory_variable[] = "QUARLO_ONEFILE_DIRECTORY";
const char argv0_variable[] = "QUARLO_ORIGINAL_ARGV0";
const char target_variable[] = "QUARLO_ONEFILE_TARGET";

static wchar_t env_value_buffer[long_text_capacity];

wchar_t *get_env_var(const char *name) {
    wchar_t wide_name[variable_name_capacity] = {0};
    append_ascii_text(wide_name, name, variable_name_capacity);
    // A length of 0 stands for unset and for empty alike, so both give null.
    size_t length = platform_get_environment(wide_name, env_value_buffer, long_text_capacity);
    if (length == 0) {
        return nullptr;
    }
    return duplicate_wide_text_or_abort(env_value_buffer);
}

void set_env_var(const char *name, const wchar_t *value) {
    wchar_t wide_name[variable_name_capacity] = {0};
    append_ascii_text(wide_name, name, variable_name_capacity);
    platform_set_environment(wide_name, value);
}
