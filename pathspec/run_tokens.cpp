#include "pathspec/run_tokens.h"

#include "common/environment.h" // get_env_var, set_env_var
#include "common/wide_text.h"   // append_ascii_text, equal_ignoring_ascii_case
#include "platform/platform.h"  // random source, time, counter, process id
#include "platform/end_process.h"

#include <stdio.h>  // snprintf
#include <stdlib.h> // free
#include <wchar.h>

enum token_kind { pid_token, time_token, time_us_token, random_token, token_kind_count };

// Each kind and the variable that carries its text from process to process.
static const struct {
    const wchar_t *kind;
    const char *variable;
} tokens[token_kind_count] = {
    {L"PID", parent_variable},
    {L"TIME", start_variable},
    {L"TIME_US", time_us_variable},
    {L"RANDOM", random_variable},
};

// The text last returned for each kind; it stays valid until the next request of that kind.
static wchar_t *returned_texts[token_kind_count];

static const char token_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Only the ten ASCII digits: the text becomes a path and is read back as a number.
static bool all_digits(const wchar_t *text) {
    for (; *text != 0; ++text) {
        if (*text < L'0' || *text > L'9') {
            return false;
        }
    }
    return true;
}

// A new text of the kind, on the heap.
static wchar_t *make_token(token_kind kind) {
    wchar_t text[128] = {0};
    char digits[128];
    int64_t now;
    switch (kind) {
    case pid_token:
        // Unsigned: a process id never reads back as a negative number.
        snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(platform_process_id()));
        append_ascii_text(text, digits, sizeof text / sizeof *text);
        break;
    case time_token:
        now = platform_system_time();
        snprintf(digits, sizeof digits, "%lld", static_cast<long long>(now));
        append_ascii_text(text, digits, sizeof text / sizeof *text);
        break;
    case time_us_token:
        now = platform_system_time();
        snprintf(digits, sizeof digits, "%06ld", static_cast<long>(now / 10 % 1000000));
        append_ascii_text(text, digits, sizeof text / sizeof *text);
        break;
    default: {
        unsigned char bytes[random_token_bytes];
        fill_random_bytes(bytes);
        encode_base64url(bytes, text);
        break;
    }
    }
    return duplicate_wide_text_or_abort(text);
}

const wchar_t *get_run_unique_token(const wchar_t *kind) {
    int k = 0;
    while (k < token_kind_count && !equal_ignoring_ascii_case(kind, tokens[k].kind)) {
        ++k;
    }
    if (k == token_kind_count) {
        platform_end_process(platform_end_abort); // no such token: a caller's mistake
    }
    wchar_t *text = get_env_var(tokens[k].variable);
    if (text != nullptr) {
        if (k == pid_token && !all_digits(text)) {
            platform_end_process(platform_end_abort);
        }
    } else {
        text = make_token(static_cast<token_kind>(k));
        // The process id is the parent's to publish; the other three are stored here.
        if (k != pid_token) {
            set_env_var(tokens[k].variable, text);
        }
    }
    free(returned_texts[k]);
    returned_texts[k] = text;
    return text;
}

void fill_random_bytes(unsigned char out[random_token_bytes]) {
    // The name must not be guessable by another local user, who could otherwise
    // take the path first: the system's source, the generator only when that fails.
    if (platform_random_bytes(out, random_token_bytes)) {
        return;
    }
    uint64_t counter = platform_counter();
    // The local's own address adds the stack's place in this run.
    uint64_t mixed = counter ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter));
    uint32_t seed =
        platform_process_id() ^ static_cast<uint32_t>(mixed) ^ static_cast<uint32_t>(mixed >> 32);
    generate_random_bytes(seed, out);
}

void generate_random_bytes(uint32_t seed, unsigned char out[random_token_bytes]) {
    uint32_t s = seed != 0 ? seed : 1;
    for (size_t i = 0; i < random_token_bytes; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        out[i] = static_cast<unsigned char>(s & 0xFF);
    }
}

void encode_base64url(const unsigned char in[random_token_bytes],
                      wchar_t out[random_token_length + 1]) {
    int used = 0;
    // Two groups of three bytes give four characters each; the last two bytes give three.
    for (int i = 0; i < 6; i += 3) {
        uint32_t bits = (static_cast<uint32_t>(in[i]) << 16) |
                        (static_cast<uint32_t>(in[i + 1]) << 8) | in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            out[used++] = static_cast<wchar_t>(token_alphabet[(bits >> shift) & 0x3F]);
        }
    }
    uint32_t tail = (static_cast<uint32_t>(in[6]) << 10) | (static_cast<uint32_t>(in[7]) << 2);
    for (int shift = 12; shift >= 0; shift -= 6) {
        out[used++] = static_cast<wchar_t>(token_alphabet[(tail >> shift) & 0x3F]);
    }
    out[used] = 0;
}
