// The path specs a launcher uses unless it was packed with one of its own.
#pragma once

// A run-unique directory is named onefile_<PID>_<TIME_US>_<RANDOM> in the
// temporary folder; the sweep of the directories that runs left behind knows them
// by this prefix.
inline constexpr wchar_t run_directory_prefix[] = L"onefile_";

enum class builtin_spec {
    run_directory, // {TEMP}, then the run-unique name
    cache_folder,  // {CACHE_DIR}, "onefile", {PRODUCT}: the cache folder
};

// The built-in spec of that kind, with this system's separator.
const wchar_t *builtin_path_spec(builtin_spec kind);
