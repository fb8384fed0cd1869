#include "payload/stream_reader.h"

#include "payload/frame_decoders.h" // the frames of a multi-frame payload on every core
#include "platform/platform.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced: the decoder's memory from our
                                 // allocator
#include <zstd.h>

#include <string.h>

const char message_no_memory[] = "Error, couldn't allocate memory.";
const char message_bad_payload[] = "Error, couldn't decode attached data.";

static ZSTD_inBuffer input;
static ZSTD_outBuffer window; // between decodes: size = valid bytes, pos = bytes handed out
static ZSTD_DCtx *decoder;
static bool frame_ended;          // the last decode call finished the frame and flushed it
static void *window_block;        // the window's own memory; decoded frames are read where they lie
static bool frames_decoded_apart; // the frame decoders' threads hand the frames over

// read_payload_input_once: the input's pages are fetched and given back in steps of
// this many bytes, so that no more than about two steps of the payload are mapped
// at a time, and each step costs two calls instead of a fault per 16 pages.
enum : size_t { image_page_step = size_t(8) << 20 };
static bool input_read_once;
static size_t input_fetched;    // input bytes before this offset have been fetched
static size_t input_given_back; // and before this one given back

void (*payload_progress_listener)(uint64_t decoded, uint64_t total);

run_status open_payload_stream(const unsigned char *start, uint64_t length) {
    void *block = platform_allocate_buffer(nullptr, payload_window_size);
    if (block == nullptr) {
        return run_failure(message_no_memory);
    }
    // The decoder keeps the library's default parameters; only its memory source differs.
    ZSTD_customMem memory = {platform_allocate_buffer, platform_release_buffer, nullptr};
    decoder = ZSTD_createDCtx_advanced(memory);
    if (decoder == nullptr) {
        platform_release_buffer(nullptr, block);
        return run_failure(message_no_memory);
    }
    input = {start, static_cast<size_t>(length), 0};
    window = {block, 0, 0};
    window_block = block;
    frame_ended = false;
    input_read_once = false;
    return run_ok;
}

// Measured on the bench's sets: see bench/README.md.
uint64_t payload_large_input = uint64_t(8) << 20;

bool payload_input_is_large(void) {
    return input.size >= payload_large_input;
}

void read_payload_input_once(void) {
    input_read_once = payload_input_is_large();
    input_fetched = input.pos;
    input_given_back = input.pos;
    frames_decoded_apart =
        input_read_once && start_frame_decoders(static_cast<const unsigned char *>(input.src),
                                                input.size, input_read_once);
}

// The next frame that the decoders finished, read in place as if it were decoded
// into the window; none left is an empty window with the input used up. From a
// frame that they do not take, the rest is decoded here as one stream, which
// reads it or fails on it as a one-frame payload's reader would. False for a
// damaged frame.
static bool decode_into_window(void);
static bool take_frame_into_window(void) {
    const unsigned char *data = nullptr;
    size_t size = 0;
    size_t input_end = input.size;
    frame_outcome outcome = take_decoded_frame(&data, &size, &input_end);
    if (outcome == frame_damaged) {
        return false;
    }
    input.pos = input_end;
    if (outcome == frame_not_apart) {
        stop_frame_decoders();
        frames_decoded_apart = false;
        window.dst = window_block;
        input_fetched = input.pos;
        input_given_back = input.pos;
        return decode_into_window();
    }
    window.dst = const_cast<unsigned char *>(data);
    window.pos = size;
    frame_ended = true;
    report_payload_progress();
    return true;
}

static void manage_input_pages(void) {
    const unsigned char *source = static_cast<const unsigned char *>(input.src);
    if (input.pos - input_given_back >= image_page_step) {
        platform_give_back_image_pages(source + input_given_back, input.pos - input_given_back);
        input_given_back = input.pos;
    }
    if (input_fetched < input.size && input_fetched - input.pos < image_page_step) {
        size_t rest = input.size - input_fetched;
        size_t step = rest < image_page_step ? rest : image_page_step;
        platform_fetch_image_pages(source + input_fetched, step);
        input_fetched += step;
    }
}

// One decode call into the emptied window; false when it fails.
static bool decode_into_window(void) {
    if (frames_decoded_apart) {
        return take_frame_into_window();
    }
    window.size = payload_window_size;
    window.pos = 0;
    if (input_read_once) {
        manage_input_pages();
    }
    size_t result = ZSTD_decompressStream(decoder, &window, &input);
    if (ZSTD_isError(result)) {
        return false;
    }
    frame_ended = result == 0;
    report_payload_progress();
    return true;
}

void report_payload_progress(void) {
    if (payload_progress_listener != nullptr) {
        payload_progress_listener(input.pos, input.size);
    }
}

run_status read_payload_bytes(void *dst, uint64_t n) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    bool window_full = false;
    while (n > 0) {
        size_t available = window.size - window.pos;
        if (available > 0) {
            size_t k = n < available ? static_cast<size_t>(n) : available;
            memcpy(out, static_cast<unsigned char *>(window.dst) + window.pos, k);
            window.pos += k;
            out += k;
            n -= k;
            continue;
        }
        if (input.pos < input.size || window_full) {
            if (!decode_into_window()) {
                return run_failure(message_bad_payload);
            }
            window_full = window.pos == payload_window_size;
            window.size = window.pos;
            window.pos = 0;
            continue;
        }
        // Input used up with bytes still wanted: the frame cannot give them, and
        // waiting would never end.
        return run_failure(message_bad_payload);
    }
    return run_ok;
}

run_status finish_payload_frame(void) {
    // Another decode call after the frame's end would take the bytes behind it
    // for a new frame.
    while (!frame_ended) {
        size_t consumed = input.pos;
        if (!decode_into_window() || (!frame_ended && window.pos == 0 && input.pos == consumed)) {
            return run_failure(message_bad_payload); // damaged, or the input ends inside it
        }
    }
    window.size = 0;
    window.pos = 0;
    return run_ok;
}

void close_payload_stream(void) {
    if (frames_decoded_apart) {
        stop_frame_decoders();
        frames_decoded_apart = false;
    }
    if (input_read_once) {
        platform_give_back_image_pages(input.src, input.size);
        input_read_once = false;
    }
    ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    platform_release_buffer(nullptr, window_block);
    window = {nullptr, 0, 0};
    window_block = nullptr;
}
