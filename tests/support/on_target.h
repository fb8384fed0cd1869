// Expectations that differ between the two targets, side by side in one table row.
#pragma once

// The expression for the target this test runs on.
#ifdef _WIN32
#define ON_TARGET(posix, windows) windows
#else
#define ON_TARGET(posix, windows) posix
#endif
