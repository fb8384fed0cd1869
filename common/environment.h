// Access to the process environment by 8-bit ASCII variable names.
#pragma once

// A new heap copy of the variable's value; null when it is unset or empty. A
// name or value that does not fit its buffer ends the process with abort().
wchar_t *get_env_var(const char *name);

// Sets the variable; a null value deletes it. The result is not examined.
void set_env_var(const char *name, const wchar_t *value);
