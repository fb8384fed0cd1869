// The folder of the kept directories, swept as a run opens it: the directories
// that launchers left there and nobody holds go (see cache_directory.h).
#pragma once

// Removes, in folder, the siblings left over by runs that ended while they
// unpacked, and the directories of other payloads that this launcher made or
// whose launcher is gone, unless a run holds them. Only a directory whose marker
// shows that a launcher made it is ever removed.
void sweep_cache_folder(const wchar_t *folder);
