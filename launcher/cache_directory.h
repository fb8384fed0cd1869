// The files of a launcher packed with --cache are unpacked once and kept: one
// directory per payload, named by the payload's key, in the product's cache
// folder ("{CACHE_DIR}/onefile/{PRODUCT}" unless the launcher names its own).
// A directory is used only when it is complete: its marker, written last, names
// the key and lists every file with its size, and each file is still there with
// that size. A run that finds none unpacks into a private sibling and moves it
// into place in one step, so that no run ever sees a directory half written;
// when another run's move came first, that one is used and the sibling goes.
// Every run holds the directory it uses; directories of other payloads and
// siblings that nobody holds are removed by the next run.
#pragma once

// True when the launcher was packed to keep its files.
bool launcher_uses_cache(void);

// Parent: points target_directory and main_dll_path at this payload's complete
// cache directory, unpacking it first when it is missing or damaged, and holds it
// for the rest of the process. False, holding nothing, when no cache directory
// can be used here (a folder that cannot be named or made, is not the user's own
// and closed to others, or cannot run programs); the run then unpacks as if there
// were no cache. A
// payload that fails to unpack ends the process as it always does.
bool open_cache_directory(void);

// Child role: names this payload's cache directory in target_directory; false
// when it cannot be named.
bool name_cache_directory(void);
