// The cache folder, swept as a run opens it: the directories
// that launchers left there and nobody holds go (see cache_directory.h).
#pragma once

#include <stdint.h>

// A kept copy that no run has used for this long (100-nanosecond intervals)
// is reclaimed: 30 days.
extern const int64_t cache_reclaim_after;
// A run marks the directory it uses again once its mark is this old: a day.
extern const int64_t cache_use_mark_interval;

// Removes, in folder, the siblings left over by runs that ended while they
// unpacked, and the directories of other payloads that this launcher made, whose
// launcher is gone, or that no run used for cache_reclaim_after, unless a run
// holds them. Only a directory whose marker shows that a launcher made it is ever
// removed; keep names one that stays whatever it looks like, with its later
// generations (null: none).
void sweep_cache_folder(const wchar_t *folder, const wchar_t *keep);

// The same for every product's folder in root, the folder that holds the launchers'
// default cache folders, at most once in cache_use_mark_interval: so that the
// copies of launchers of other products are reclaimed too. keep: this run's own
// directory.
void sweep_cache_root(const wchar_t *root, const wchar_t *keep);

// Marks the directory this run uses as used now, once its mark is a day old.
void mark_cache_directory_used(const wchar_t *directory);
