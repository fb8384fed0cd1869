// The one interface through which the launcher reaches the operating system.
// Each operation is phrased by what the launcher needs; platform/win32 and
// platform/posix stand behind it. Wide text is UTF-16 on Windows and UTF-32 on
// POSIX; capacities are counted in wide units and include the terminator.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The separator between path components: '\' on Windows, '/' on POSIX.
extern const wchar_t platform_separator;
// Every character the system's file calls take for a separator: '\' and '/' on
// Windows, '/' on POSIX.
extern const wchar_t platform_path_separators[];
// Characters that make a name more than a path below a directory: ':' (a drive or
// a stream) on Windows; none on POSIX.
extern const wchar_t platform_reserved_name_characters[];
// True when the first length units of a path component name a device rather than a
// file below the directory: CON, NUL, COM1 and the like on Windows; never on POSIX.
bool platform_is_device_name(const wchar_t *component, size_t length);

// ---- Text ----------------------------------------------------------------

// Writes text as the system's 8-bit form (UTF-8) into out; abort() when it does not fit.
void platform_narrow_text(const wchar_t *text, char *out, size_t capacity);

// ---- Process start-up ------------------------------------------------------

// Stores the C runtime's argument vector; the POSIX entry widens its byte strings.
void platform_set_arguments(int argc, void *argv);
// The C runtime's wide argument vector; argc through count. Element 0 may be null.
wchar_t **platform_arguments(int *count);
// An argument as the application's wide text: on POSIX the bytes that text stands
// for, decoded as the C runtime decodes them in the locale the environment names
// (LC_ALL, LC_CTYPE, LANG), a byte it cannot decode kept as U+DC80..U+DCFF (0xDC00
// plus the byte); a UTF-8 locale keeps the platform's own codec. Windows: text.
const wchar_t *platform_application_argument(const wchar_t *text);

// ---- Environment -----------------------------------------------------------

// Reads a variable into value (capacity units). Returns its length; 0 when it is
// absent or empty. A value that does not fit ends the process with abort().
size_t platform_get_environment(const wchar_t *name, wchar_t *value, size_t capacity);
// Sets a variable; a null value deletes it. Failures are not reported.
void platform_set_environment(const wchar_t *name, const wchar_t *value);

// ---- Errors ----------------------------------------------------------------

// The error code of the call that just failed (GetLastError, errno).
long platform_last_error(void);
// Keeps code as the error of the call that just failed on this thread: for a
// stand-in (platform_stand_ins, below) that fails as the system would.
void platform_set_last_error(long code);
// The code of a file that does not exist (ERROR_FILE_NOT_FOUND, ENOENT).
extern const long platform_file_not_found_error;
// The code of a path too long for the system (ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG).
extern const long platform_name_too_long_error;
// The system's English text for code, line ends removed, into out.
void platform_error_text(long code, char *out, size_t capacity);

// ---- Time and identity -----------------------------------------------------

// 100-nanosecond intervals since 1601-01-01 UTC.
int64_t platform_system_time(void);
// A high-resolution counter that moves between calls.
uint64_t platform_counter(void);
uint32_t platform_process_id(void);
// The id of the process that started this one, where the system keeps that link
// (POSIX: getppid, 0 when it lies outside this PID namespace); 0 on Windows, whose
// parent ids are not kept up to date and can name an unrelated later process.
uint32_t platform_parent_process_id(void);
// Pauses the calling thread.
void platform_sleep_ms(uint32_t milliseconds);

// ---- Memory ----------------------------------------------------------------

// Memory for the payload decoder: its window, its state and its history, which a
// large frame makes 2^27 bytes. POSIX gives large blocks mappings of their own
// backed by huge pages where the kernel agrees; Windows takes them from the heap.
// The unused first argument gives these the form of the decoder's allocator.
void *platform_allocate_buffer(void *opaque, size_t size);
// Gives back a block of platform_allocate_buffer; null is ignored.
void platform_release_buffer(void *opaque, void *block);
// The payload's pages in the launcher's own mapped image, read once from front to
// back. Fetch maps the whole pages of [start, start + length) ahead of their reading
// (POSIX: MADV_POPULATE_READ, else MADV_WILLNEED), so that they cost no fault each;
// give back drops the whole pages of the range from the process's memory, to be
// read from the image file again if touched. Both are advice: a system that
// declines changes nothing. Never for memory that was written: private pages of a
// mapping would lose what was written into them.
void platform_fetch_image_pages(const void *start, size_t length);
void platform_give_back_image_pages(const void *start, size_t length);
// False when the launcher's own file ends before a part that the loader maps from
// it (a launcher cut short on its way), or when the loadable part that begins at
// data holds fewer than size bytes from the file (its section removed from the
// image, as objcopy -R does): touching either would end the process by a signal.
// True when the system cannot tell, and on Windows, whose loader refuses to start
// such an image.
bool platform_image_is_whole(const void *data, size_t size);

// ---- Folders ---------------------------------------------------------------

// Writes the directory for temporary files at out, told capacity units. Writes as
// much as GetTempPathW would: possibly nothing. Never writes past capacity. POSIX:
// $TMPDIR, normalised, when it is absolute, exists and leaves room for a target
// directory's name; else the first of /tmp, /var/tmp, $XDG_RUNTIME_DIR and the
// cache folder that exists and allows running code; else /tmp.
void platform_temp_directory(wchar_t *out, size_t capacity);
// False when programs cannot run from files in the folder at path (POSIX: its
// file system is mounted noexec); true on Windows.
bool platform_folder_allows_running_code(const wchar_t *path);
// The user's profile (home) folder and the user's local cache folder; false when
// the system cannot say or the path does not fit capacity.
bool platform_home_directory(wchar_t *out, size_t capacity);
bool platform_cache_directory(wchar_t *out, size_t capacity);

// ---- Paths and executables --------------------------------------------------

// The launcher's own executable path as the system reports it. Returns the length,
// 0 on failure; a path that does not fit is cut as GetModuleFileNameW cuts it,
// and capacity is returned.
size_t platform_own_executable_path(wchar_t *out, size_t capacity);
// The launcher's own path as it was started, before its symbolic links are
// resolved: Windows' module path; on POSIX argv0 made absolute, looked up in PATH
// as the shells look up a command when it holds no '/'. Returns the length; 0 when
// nothing is found or it does not fit. Whether it names this executable is the
// caller's to check.
size_t platform_started_path(const wchar_t *argv0, wchar_t *out, size_t capacity);
// The image path of the live process pid. Returns its length; 0 when the process
// cannot be opened or its path not read.
size_t platform_process_image_path(uint32_t pid, wchar_t *out, size_t capacity);
// Replaces path by the final path of the file it names, with the system's
// long-path prefix where it has one. Returns false when the file cannot be
// opened (path unchanged). A final path that does not fit ends the process with abort().
bool platform_final_path(wchar_t *path, size_t capacity);
// GetShortPathNameW: with out null and capacity 0, the size needed including the
// terminator; otherwise the length written, or the size needed when it did not fit.
// 0 when it fails. POSIX has no short names: the path comes back as it is.
size_t platform_short_path(const wchar_t *path, wchar_t *out, size_t capacity);
// The absolute form of path. Returns its length, 0 on failure, capacity or more
// when it does not fit.
size_t platform_full_path(const wchar_t *path, wchar_t *out, size_t capacity);

// ---- Files and directories ----------------------------------------------------

enum platform_path_kind { platform_path_none, platform_path_directory, platform_path_other };
// What, if anything, exists at path, without following a final symbolic link.
platform_path_kind platform_path_kind_of(const wchar_t *path);

typedef intptr_t platform_file;
const platform_file platform_no_file = -1;

// Starts a detached thread that runs body: the parent's file calls, while the
// payload decodes. It never takes a signal sent to the process (POSIX: all are
// blocked in it), so that each reaches the thread meant for it whenever the
// thread was started. False where no thread could be started: the calls then
// stay on the calling thread.
bool platform_start_writer_thread(void (*body)(void));
// Starts a detached thread that runs body(argument): a payload decoder, which
// makes no file call. Signals as for the writer thread. False where
// none could be started.
bool platform_start_decoder_thread(void (*body)(void *), void *argument);
// The cores this process may run on, at least 1.
unsigned platform_processor_count(void);

// Creates one directory level; true when it was made or already existed.
bool platform_create_directory(const wchar_t *path);
// True when path is a real directory that only the current user can change;
// where the system keeps temporary directories per user, any existing directory.
bool platform_is_private_directory(const wchar_t *path);
// Creates or truncates a file for writing; platform_no_file on failure.
platform_file platform_create_file(const wchar_t *path);
// Writes the whole chunk; false on failure.
bool platform_write_file(platform_file file, const void *data, size_t size);
void platform_close_file(platform_file file);
// Deletes a directory tree as far as it can, never following a symbolic link.
void platform_remove_tree(const wchar_t *path);
// Fills out with size bytes from the system's random source; false when it fails.
bool platform_random_bytes(void *out, size_t size);

// The size of the regular file at path into *size, and its identity into
// *identity: a number that changes when another file takes its place (POSIX: its
// inode number; 0 on Windows, whose read-only files cannot be replaced). A final
// symbolic link is not followed; false when nothing, a directory, a link or a
// device is there.
bool platform_file_size(const wchar_t *path, uint64_t *size, uint64_t *identity);
// The whole regular file at path, a final symbolic link not followed, in a block
// to free(), its length in *size; null when it cannot be read or has more than
// limit bytes.
void *platform_read_file(const wchar_t *path, size_t limit, size_t *size);
// Resolves the symbolic links of the part of the absolute path that exists, in
// place, and tells whether nobody but this user and the system's administrator
// can change where it leads: every directory on the way, down to the deepest that
// exists, belongs to one of them and no one else can write to it, unless its
// sticky bit keeps others from renaming what is not theirs (/tmp). False, path
// unchanged, when it cannot be resolved or does not fit. Windows, whose profile
// folders are the user's: true, path unchanged.
bool platform_trusted_folder(wchar_t *path, size_t capacity);

// Takes the write permission of everyone from the files below the directory at
// path, so that they stay as they were written; its folders stay the user's to
// change (and to remove). Symbolic links are not followed. False when one could
// not be changed.
bool platform_make_read_only(const wchar_t *path);

// When the directory at path was last changed, or marked used: 100-nanosecond
// intervals since 1601-01-01 UTC, as platform_system_time counts; false when it
// cannot be read.
bool platform_last_used(const wchar_t *path, int64_t *time);
// Marks the directory at path used now (its modification time); false when it fails.
bool platform_mark_used(const wchar_t *path);

// ---- Directories in use ---------------------------------------------------------

// Makes the directory at path, which must not exist yet (mode 0700 on POSIX);
// false when something is there already or it cannot be made.
bool platform_create_new_directory(const wchar_t *path);
// Holds the directory at path in use until the hold is released or the process
// ends; many processes can hold one directory at once (POSIX: a shared flock on it;
// Windows: a handle on it without delete sharing). Never inherited by a child.
// platform_no_file when path is no directory, or while someone claims it.
platform_file platform_hold_directory(const wchar_t *path);

enum platform_claim { platform_claimed, platform_claim_in_use, platform_claim_no_directory };
// Claims the directory at path for removal: platform_claimed when no other process
// holds it, and then *lock is to be released after the removal (POSIX keeps new
// holders out with it; Windows refuses to remove a directory that anybody holds,
// and gives platform_no_file). On entry *lock is this process's own hold on it or
// platform_no_file; the hold is given up either way. platform_claim_in_use when
// another process holds it, or (POSIX) maps a file from it.
platform_claim platform_claim_directory(const wchar_t *path, platform_file *lock);
// Moves the directory at from, which *hold holds, to the path to on the same
// volume in one step, and *hold then holds it there. False when something is at
// to already (POSIX may replace an empty directory there) or the move fails, the
// reason kept for platform_last_error(); *hold then still holds from. Windows
// moves a directory only through a hold of platform_hold_directory_to_move.
bool platform_move_held_directory(const wchar_t *from, const wchar_t *to, platform_file *hold);
// Once this process has loaded a library from the directory that *hold holds:
// keeps the directory held, for as long as this process or one it forked maps a
// file from it, where nothing the application does with its descriptors can give
// the hold up. POSIX lets the descriptor go (*hold is then platform_no_file): a
// claim sees every process that maps a file from the directory. Windows
// applications do not close handles they did not open: the hold stays. False
// when it stays here.
bool platform_keep_hold_apart(platform_file *hold);
// Whether platform_keep_hold_apart can keep a hold apart here (POSIX: where /proc
// shows this process's mapped files).
bool platform_hold_can_be_kept_apart(void);
// A hold of a new directory that platform_move_held_directory moves without ever
// letting go of it; nobody else holds the directory while it is taken.
platform_file platform_hold_directory_to_move(const wchar_t *path);
// Gives up a hold or a claim; platform_no_file is ignored.
void platform_release_directory(platform_file lock);
// Calls visit with the name of each directory in the directory at path that the
// current user owns (Windows: every directory, the temporary one being per user);
// symbolic links, "." and ".." are left out.
void platform_for_each_own_directory(const wchar_t *path,
                                     void (*visit)(const wchar_t *name, void *context),
                                     void *context);
// The same for a folder that may be crowded: reads at most limit of its entries
// (of every kind), and only the names that wanted accepts cost a look at what they
// name. False when it stopped at limit with entries left; true otherwise (a folder
// that cannot be listed too).
bool platform_for_some_own_directories(const wchar_t *path, size_t limit,
                                       bool (*wanted)(const wchar_t *name),
                                       void (*visit)(const wchar_t *name, void *context),
                                       void *context);

// ---- Libraries ----------------------------------------------------------------

// Takes the current directory out of the library search order.
void platform_restrict_library_search(void);
// Loads the library at path, its dependencies sought in its own directory, in
// directory and in the system's; on POSIX its symbols are global, for the libraries
// it loads itself. Null on failure, the reason kept for platform_last_error().
void *platform_load_library(const wchar_t *directory, const wchar_t *path);
void *platform_find_symbol(void *library, const char *name);

// ---- Child processes -----------------------------------------------------------

typedef intptr_t platform_child;
const platform_child platform_no_child = 0;

// True where the child is started from one quoted command line, with its limit of
// 32767 characters (Windows). POSIX hands its own argument vector to the child,
// under the system's own limit, and takes no command line.
extern const bool platform_child_takes_command_line;

// Starts the launcher's own executable again with the parent's standard handles,
// environment and current directory. What the child receives as its arguments:
// - Windows: the image at application, run with command_line (as
//   build_child_command_line writes it), which the child splits again.
// - POSIX: command_line must be null. The running image itself (a file replaced or
//   removed meanwhile changes nothing) gets this process's own argument vector as
//   main received it, byte for byte, with element 0 replaced by application in
//   UTF-8 (and given when the vector was empty); it also gets back the signal
//   dispositions and mask this process was started with, and SIGTERM when this
//   process ends (Linux).
// platform_no_child on failure, the reason kept for platform_last_error().
platform_child platform_start_child(const wchar_t *application, wchar_t *command_line);
// Waits until the child has ended without releasing it; true when it ended
// within milliseconds (UINT32_MAX waits for ever).
bool platform_wait_child(platform_child child, uint32_t milliseconds);
// Ends the child by force (exit code 0 where the system allows it).
void platform_terminate_child(platform_child child);
// Releases an ended child and returns its exit code: all 32 bits on Windows,
// 128 + N for a POSIX child ended by signal N, 1 when it cannot be read.
uint32_t platform_release_child(platform_child child);
// Ends this process by the signal that ended the last child released, its default
// action restored first, as whoever started the launcher expects of a program
// whose work died so (POSIX). Returns when that child exited, and on Windows,
// where an exit code is all a process leaves.
void platform_end_as_released_child(void);
// The command line the system gave this process, split into its elements
// (CommandLineToArgvW), for build_child_command_line; POSIX has none and returns
// the C runtime's vector.
wchar_t **platform_command_line_arguments(int *count);

// ---- Standard streams ------------------------------------------------------------

// A standard stream that was closed when the launcher started kept its number free
// of the launcher's own descriptors (POSIX fills it at start with /dev/null, closed
// at exec): here it is closed again, before the application is loaded, so that the
// application finds it closed as it would without the launcher. Nothing on Windows.
void platform_close_filled_standard_streams(void);

// ---- Console events --------------------------------------------------------------

// The console control types a handler receives: Windows' own numbers, which POSIX
// reports for the signals that stand for them.
enum : uint32_t {
    console_ctrl_c = 0,
    console_ctrl_break = 1,
    console_closed = 2,
    console_logoff = 5,
    console_shutdown = 6,
};

// Registers handler for console events (Ctrl+C, Ctrl+Break, close, log-off,
// shut-down; POSIX: SIGINT, SIGQUIT, SIGHUP, SIGTERM on a thread of its own).
// The handler receives the console control type. Windows gives the child the
// console event itself; POSIX first offers the signal to pass_on, which hands it to
// platform_pass_event_to_child when a child runs and returns whether one did.
// SIGUSR1, SIGUSR2 and SIGALRM are only passed on, and the process keeps running;
// one that finds no child yet ends the run as a console event does. SIGPIPE is
// ignored. After a handled POSIX signal the process ends as the signal's default
// action would, and an exit of another thread meanwhile waits for that end; a
// signal the process was started to ignore stays ignored, in its child too. False
// on failure.
bool platform_register_console_handler(int (*handler)(uint32_t type),
                                       bool (*pass_on)(uint32_t event));
// Hands the child an event that pass_on received (POSIX: sends it the same signal).
void platform_pass_event_to_child(platform_child child, uint32_t event);

// For a stretch of work in a process that registers no handler (a first --cache
// run filling its kept copy, before the application runs in this process): the
// console events wait (POSIX: the console signals that are not ignored are blocked
// in the calling thread; Windows: a handler holds the event's default handling back)
// until platform_resume_console_events, so that the work can be undone first.
void platform_defer_console_events(void);
// True when a console event came while they were deferred.
bool platform_console_event_deferred(void);
// Ends the deferral. An event that came ends the process now, as its default
// handling would; otherwise events reach the process as before.
void platform_resume_console_events(void);

// ---- What a person sees ------------------------------------------------------------

enum platform_standard_stream { platform_standard_output = 1, platform_standard_error = 2 };
// Shows a message line that was just written to stream in a message box titled
// title, and waits for it to be closed, where that stream reaches nobody and a
// person can see the box: a windowed (GUI-subsystem) launcher on Windows whose
// standard handle is missing or dead, on a desktop a user sees. Nothing elsewhere,
// so that no unattended run ever waits for a click.
void platform_show_message(platform_standard_stream stream, const char *line, const wchar_t *title);
// True when standard error is a terminal a person watches: a tty on POSIX, a
// console on Windows.
bool platform_error_stream_is_terminal(void);
// The width in columns of the terminal that standard error reaches; 0 when it
// cannot be told (no terminal, or one that states no size).
int platform_terminal_columns(void);
// A windowed launcher on a desktop a user sees: opens a small window (title, the
// launcher's icon, a progress bar) on a thread of its own and returns true. False
// where no such window can be shown (POSIX; a console launcher; no desktop).
bool platform_open_progress_window(const wchar_t *title);
// The bar's position, 0 to 1000.
void platform_set_progress_window(uint32_t permille);
// Closes the window, if open. With wait, returns once it is gone (bounded), so that
// what follows is not hidden behind it.
void platform_close_progress_window(bool wait);

// ---- Stand-ins for tests ----------------------------------------------------------

// Each call above that can fail can be stood in for: its implementation first
// calls the member of platform_stand_in named as the call without its prefix, when
// a test has put a function there (to count calls, or to make one fail as the
// system would: tests/support/failing_calls.h), and returns what that returns. A
// stand-in that fails keeps its error with platform_set_last_error.
struct platform_stand_ins {
    decltype(&platform_create_directory) create_directory;
    decltype(&platform_is_private_directory) is_private_directory;
    decltype(&platform_create_file) create_file;
    decltype(&platform_write_file) write_file;
    decltype(&platform_close_file) close_file;
    decltype(&platform_remove_tree) remove_tree;
    decltype(&platform_random_bytes) random_bytes;
    decltype(&platform_allocate_buffer) allocate_buffer;
    decltype(&platform_image_is_whole) image_is_whole;
    decltype(&platform_folder_allows_running_code) folder_allows_running_code;
    decltype(&platform_home_directory) home_directory;
    decltype(&platform_cache_directory) cache_directory;
    decltype(&platform_own_executable_path) own_executable_path;
    decltype(&platform_started_path) started_path;
    decltype(&platform_process_image_path) process_image_path;
    decltype(&platform_final_path) final_path;
    decltype(&platform_short_path) short_path;
    decltype(&platform_full_path) full_path;
    decltype(&platform_path_kind_of) path_kind_of;
    decltype(&platform_start_writer_thread) start_writer_thread;
    decltype(&platform_start_decoder_thread) start_decoder_thread;
    decltype(&platform_file_size) file_size;
    decltype(&platform_read_file) read_file;
    decltype(&platform_trusted_folder) trusted_folder;
    decltype(&platform_make_read_only) make_read_only;
    decltype(&platform_last_used) last_used;
    decltype(&platform_mark_used) mark_used;
    decltype(&platform_create_new_directory) create_new_directory;
    decltype(&platform_hold_directory) hold_directory;
    decltype(&platform_claim_directory) claim_directory;
    decltype(&platform_move_held_directory) move_held_directory;
    decltype(&platform_keep_hold_apart) keep_hold_apart;
    decltype(&platform_hold_can_be_kept_apart) hold_can_be_kept_apart;
    decltype(&platform_hold_directory_to_move) hold_directory_to_move;
    decltype(&platform_for_each_own_directory) for_each_own_directory;
    decltype(&platform_for_some_own_directories) for_some_own_directories;
    decltype(&platform_load_library) load_library;
    decltype(&platform_find_symbol) find_symbol;
    decltype(&platform_start_child) start_child;
    decltype(&platform_command_line_arguments) command_line_arguments;
    decltype(&platform_register_console_handler) register_console_handler;
    decltype(&platform_open_progress_window) open_progress_window;
};
extern platform_stand_ins platform_stand_in;

// While one lives, the platform calls of its thread skip the stand-ins and reach the
// system: a stand-in runs inside one, so that it can pass a call on, and a test
// makes one to reach the system while its stand-ins stay in place.
class platform_system_only {
  public:
    platform_system_only();
    ~platform_system_only();
    platform_system_only(const platform_system_only &) = delete;
    platform_system_only &operator=(const platform_system_only &) = delete;
    // True while one lives on this thread.
    static bool on_this_thread();
};
