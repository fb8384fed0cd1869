#include "launcher/start_progress.h"

#include "common/messages.h"        // before_message
#include "launcher/terminal_text.h" // fit_terminal_text
#include "common/build_texts.h"     // onefile_product_text, onefile_display_text
#include "payload/stream_reader.h"
#include "platform/platform.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum class display { waiting, window, line, nothing };

// The main thread shows the progress; an interruption's handler may end it from
// its own thread at any moment. The lock keeps a line from being written after it
// was erased, and the two writers' bytes apart.
static std::mutex display_lock;
static std::atomic<display> shown{display::nothing};
static int64_t started;
static uint32_t last_permille;
static int line_columns; // of the line on the terminal, to be erased

static bool display_word(const wchar_t *word) {
    size_t length = wcslen(word);
    for (const wchar_t *at = onefile_display_text; (at = wcsstr(at, word)) != nullptr;
         at += length) {
        bool starts = at == onefile_display_text || at[-1] == L' ';
        if (starts && (at[length] == 0 || at[length] == L' ')) {
            return true;
        }
    }
    return false;
}

static uint32_t permille_of(uint64_t decoded, uint64_t total) {
    if (total == 0 || decoded >= total) {
        return 1000;
    }
    // Payloads stay far below 2^54 bytes, so the product cannot overflow.
    return static_cast<uint32_t>(decoded * 1000 / total);
}

// One line, rewritten in place: the carriage return takes the cursor back, and
// blanks cover what a longer earlier text left. The line stays short of the last
// column, where a console moves the cursor to the next line; a terminal too
// narrow for the product text gets the percentage alone.
static void write_line(uint32_t permille) {
    const int tail_columns = 16; // ": unpacking 100%", ASCII
    int columns = platform_terminal_columns();
    columns = (columns > 0 ? columns : 80) - 1;
    bool named = columns - tail_columns >= 4;
    if (!named && columns < 4) {
        return;
    }
    wchar_t text[1024];
    int used = named ? fit_terminal_text(onefile_product_text, columns - tail_columns, text,
                                         sizeof text / sizeof *text - 24)
                     : 0;
    char tail[24];
    snprintf(tail, sizeof tail, named ? ": unpacking %u%%" : "%u%%", permille / 10);
    size_t end = named ? wcslen(text) : 0;
    for (const char *c = tail; *c != 0; ++c, ++used) {
        text[end++] = static_cast<wchar_t>(*c);
    }
    text[end] = 0;
    char narrow[sizeof text * 2];
    platform_narrow_text(text, narrow, sizeof narrow);
    int blanks = line_columns > used ? line_columns - used : 0;
    fprintf(stderr, "\r%s%*s", narrow, blanks, "");
    if (blanks > 0) {
        fprintf(stderr, "\r%s", narrow);
    }
    fflush(stderr);
    line_columns = used;
}

static bool choose_display(void) {
    if (platform_open_progress_window(onefile_product_text)) {
        shown = display::window;
    } else if (platform_error_stream_is_terminal()) {
        shown = display::line;
    } else {
        shown = display::nothing;
        return false;
    }
    before_message = end_start_progress;
    return true;
}

static void on_decoded(uint64_t decoded, uint64_t total) {
    // Only the clock is read until the delay has passed: a short start pays one
    // call per decoded window.
    if (shown == display::waiting && platform_system_time() - started < progress_delay) {
        return;
    }
    uint32_t permille = permille_of(decoded, total);
    if (shown != display::waiting && permille == last_permille) {
        return;
    }
    std::lock_guard<std::mutex> guard(display_lock);
    if (shown == display::waiting) {
        if (!choose_display()) {
            payload_progress_listener = nullptr;
            return;
        }
        last_permille = UINT32_MAX;
    }
    if (shown == display::nothing) {
        return; // ended meanwhile by an interruption
    }
    bool new_percent = last_permille == UINT32_MAX || permille / 10 != last_permille / 10;
    last_permille = permille;
    if (shown == display::window) {
        platform_set_progress_window(permille);
    } else if (new_percent) {
        write_line(permille);
    }
}

void begin_start_progress(void) {
    if (display_word(L"no-progress")) {
        return;
    }
    shown = display::waiting;
    started = platform_system_time();
    payload_progress_listener = on_decoded;
}

void erase_start_progress(void) {
    std::lock_guard<std::mutex> guard(display_lock);
    if (shown == display::window) {
        platform_close_progress_window(false);
    } else if (shown == display::line) {
        fprintf(stderr, "\r%*s\r", line_columns, "");
        fflush(stderr);
    }
    shown = display::nothing;
}

void end_start_progress(void) {
    erase_start_progress();
    payload_progress_listener = nullptr;
    before_message = nullptr;
}
