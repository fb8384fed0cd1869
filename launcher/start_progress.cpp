#include "launcher/start_progress.h"

#include "common/messages.h"      // before_message
#include "pathspec/build_texts.h" // onefile_product_text, onefile_display_text
#include "payload/stream_reader.h"
#include "platform/platform.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum class display { waiting, window, line, nothing };

static display shown = display::nothing;
static int64_t started;
static uint32_t last_permille;
static int line_length; // of the line on the terminal, to be erased
static char product[1024];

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
// blanks cover what a longer earlier text left.
static void write_line(uint32_t permille) {
    char text[sizeof product + 64];
    int length = snprintf(text, sizeof text, "%s: unpacking %u%%", product, permille / 10);
    int blanks = line_length > length ? line_length - length : 0;
    fprintf(stderr, "\r%s%*s", text, blanks, "");
    if (blanks > 0) {
        fprintf(stderr, "\r%s", text);
    }
    fflush(stderr);
    line_length = length;
}

static bool choose_display(void) {
    if (platform_open_progress_window(onefile_product_text)) {
        shown = display::window;
    } else if (platform_error_stream_is_terminal()) {
        // A product text too long for the line is cut: the line is only shown.
        static wchar_t title[256];
        size_t length = wcslen(onefile_product_text);
        length = length < 255 ? length : 255;
        wmemcpy(title, onefile_product_text, length);
        title[length] = 0;
        platform_narrow_text(title, product, sizeof product);
        shown = display::line;
    } else {
        shown = display::nothing;
        return false;
    }
    before_message = end_start_progress;
    return true;
}

static void on_decoded(uint64_t decoded, uint64_t total) {
    if (shown == display::waiting) {
        // Only the clock is read until the delay has passed: a short start pays
        // one call per decoded window.
        if (platform_system_time() - started < progress_delay) {
            return;
        }
        if (!choose_display()) {
            payload_progress_listener = nullptr;
            return;
        }
        last_permille = UINT32_MAX;
    }
    uint32_t permille = permille_of(decoded, total);
    if (permille == last_permille) {
        return;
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

void end_start_progress(void) {
    payload_progress_listener = nullptr;
    before_message = nullptr;
    if (shown == display::window) {
        platform_close_progress_window(false);
    } else if (shown == display::line) {
        fprintf(stderr, "\r%*s\r", line_length, "");
        fflush(stderr);
    }
    shown = display::nothing;
}
