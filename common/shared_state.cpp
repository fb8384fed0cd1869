/*
 * Static storage starts zeroed: both paths empty, unpacking_started 0, role parent_instance.
 */
#include "common/shared_state.h"

instance_role current_role = parent_instance;
wchar_t target_directory[path_capacity];
volatile unsigned char unpacking_started;
wchar_t main_dll_path[path_capacity];
