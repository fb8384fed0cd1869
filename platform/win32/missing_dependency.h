// Windows: naming the import that keeps a library from loading.
#pragma once

#include "platform/win32/windows_api.h"

// The name of the import found missing by the last note_missing_dependency; empty
// when none could be told.
extern char platform_missing_dependency[260];

// Looks, after the library at path failed to load with ERROR_MOD_NOT_FOUND, for the
// first of its imports that cannot be loaded, and keeps its name.
void note_missing_dependency(const wchar_t *path);
