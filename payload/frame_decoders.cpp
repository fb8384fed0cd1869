#include "payload/frame_decoders.h"

#include "payload/payload_format.h" // payload_trailer_size, payload_window_log_max
#include "payload/stream_reader.h"  // payload_allocator
#include "platform/platform.h"      // threads, cores, image pages

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader, ZSTD_createDCtx_advanced
#include <zstd.h>

#include <condition_variable>
#include <mutex>
#include <stdlib.h> // malloc, realloc, free

namespace {

enum : size_t { max_decoders = 64, max_buffers = max_decoders + 2 };

enum buffer_state { buffer_free, buffer_decoding, buffer_ready, buffer_damaged };

struct frame_buffer {
    unsigned char *data;
    size_t size; // the decoded bytes, once ready
    buffer_state state;
};

struct decoders_state {
    std::mutex lock;
    std::condition_variable work, done;
    const unsigned char *input;
    size_t *frame_ends; // frame k spans [frame_ends[k - 1] or 0, frame_ends[k])
    size_t frame_count;
    size_t capacity; // of each buffer: the largest frame's size
    bool fetch_pages;
    // Frame k decodes into buffers[k % buffer_count], once the reader is done with
    // frame k - buffer_count.
    frame_buffer buffers[max_buffers];
    size_t buffer_count;
    size_t claimed; // frames a decoder has taken
    size_t taken;   // frames the reader has taken
    size_t running; // decoder threads not yet ended
    bool stopping;
};
// Made once a run and never destroyed: a failing run ends the process while the
// decoders may still wait on it.
decoders_state *state;

size_t frame_start(size_t k) {
    return k == 0 ? 0 : state->frame_ends[k - 1];
}

// The reader holds the frame before the one it waits for.
bool buffer_is_free_for(size_t k) {
    size_t released = state->taken == 0 ? 0 : state->taken - 1;
    return k < released + state->buffer_count;
}

void run_decoder(void *context) {
    ZSTD_DCtx *decoder = static_cast<ZSTD_DCtx *>(context);
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        while (!state->stopping && state->claimed < state->frame_count &&
               !buffer_is_free_for(state->claimed)) {
            state->work.wait(guard);
        }
        if (state->stopping || state->claimed == state->frame_count) {
            break;
        }
        size_t k = state->claimed++;
        frame_buffer &buffer = state->buffers[k % state->buffer_count];
        buffer.state = buffer_decoding;
        guard.unlock();
        const unsigned char *source = state->input + frame_start(k);
        size_t length = state->frame_ends[k] - frame_start(k);
        if (state->fetch_pages) {
            platform_fetch_image_pages(source, length);
        }
        // One call decodes the frame whole into its buffer and checks its checksum.
        size_t result = ZSTD_decompressDCtx(decoder, buffer.data, state->capacity, source, length);
        if (state->fetch_pages) {
            platform_give_back_image_pages(source, length);
        }
        guard.lock();
        buffer.size = ZSTD_isError(result) ? 0 : result;
        buffer.state = ZSTD_isError(result) ? buffer_damaged : buffer_ready;
        state->done.notify_all();
    }
    --state->running;
    state->done.notify_all();
    guard.unlock();
    ZSTD_freeDCtx(decoder);
}

// The frames' ends, from their headers; false unless every frame qualifies and
// the trailer follows the last.
bool walk_frames(const unsigned char *start, size_t length) {
    if (length < payload_trailer_size) {
        return false;
    }
    size_t end = length - payload_trailer_size;
    size_t allocated = 0;
    for (size_t at = 0; at < end;) {
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, start + at, end - at) != 0 ||
            header.frameType != ZSTD_frame || header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
            header.frameContentSize > frame_buffers_budget / 2 ||
            header.windowSize > (uint64_t(1) << payload_window_log_max) || header.dictID != 0) {
            return false;
        }
        size_t size = ZSTD_findFrameCompressedSize(start + at, end - at);
        if (ZSTD_isError(size)) {
            return false;
        }
        if (state->frame_count == allocated) {
            allocated = allocated == 0 ? 64 : allocated * 2;
            void *grown = realloc(state->frame_ends, allocated * sizeof(size_t));
            if (grown == nullptr) {
                return false;
            }
            state->frame_ends = static_cast<size_t *>(grown);
        }
        at += size;
        state->frame_ends[state->frame_count++] = at;
        if (header.frameContentSize > state->capacity) {
            state->capacity = static_cast<size_t>(header.frameContentSize);
        }
    }
    return state->frame_count >= 2;
}

void release_buffers(void) {
    for (size_t i = 0; i < state->buffer_count; ++i) {
        payload_allocator.release(nullptr, state->buffers[i].data);
        state->buffers[i].data = nullptr;
    }
    state->buffer_count = 0;
    free(state->frame_ends);
    state->frame_ends = nullptr;
    state->frame_count = 0;
}

// The decoder count follows the cores; each decoder beyond one needs a buffer
// of its own besides the one the reader holds and one decoded ahead.
bool allocate_buffers(size_t decoders) {
    size_t fitting = frame_buffers_budget / (state->capacity == 0 ? 1 : state->capacity);
    size_t count = decoders + 2;
    count = count < fitting ? count : fitting;
    count = count < state->frame_count ? count : state->frame_count;
    for (; state->buffer_count < count; ++state->buffer_count) {
        void *block =
            payload_allocator.allocate(nullptr, state->capacity == 0 ? 1 : state->capacity);
        if (block == nullptr) {
            break;
        }
        state->buffers[state->buffer_count] = {static_cast<unsigned char *>(block), 0, buffer_free};
    }
    return state->buffer_count >= 2;
}

} // namespace

bool start_frame_decoders(const unsigned char *start, size_t length, bool fetch_pages) {
    if (state == nullptr) {
        state = new (std::nothrow) decoders_state();
        if (state == nullptr) {
            return false;
        }
    }
    state->input = start;
    state->fetch_pages = fetch_pages;
    state->capacity = 0;
    state->claimed = 0;
    state->taken = 0;
    state->stopping = false;
    size_t cores = platform_processor_count();
    size_t decoders = cores < max_decoders ? cores : max_decoders;
    if (decoders < 2 || !walk_frames(start, length) || !allocate_buffers(decoders)) {
        release_buffers();
        return false;
    }
    if (decoders > state->buffer_count - 1) {
        decoders = state->buffer_count - 1;
    }
    ZSTD_customMem memory = {payload_allocator.allocate, payload_allocator.release, nullptr};
    for (size_t i = 0; i < decoders; ++i) {
        ZSTD_DCtx *decoder = ZSTD_createDCtx_advanced(memory);
        std::lock_guard<std::mutex> guard(state->lock);
        if (decoder == nullptr || !platform_start_decoder_thread(run_decoder, decoder)) {
            ZSTD_freeDCtx(decoder);
            break;
        }
        ++state->running;
    }
    if (state->running == 0) {
        release_buffers();
        return false;
    }
    return true;
}

frame_outcome take_decoded_frame(const unsigned char **data, size_t *size, size_t *input_end) {
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->taken == state->frame_count) {
        return frames_ended;
    }
    size_t k = state->taken++;
    state->work.notify_all(); // the buffer of the frame before is free
    frame_buffer &buffer = state->buffers[k % state->buffer_count];
    while (state->claimed <= k || buffer.state == buffer_decoding) {
        state->done.wait(guard);
    }
    if (buffer.state == buffer_damaged) {
        state->stopping = true; // the frames after it are not wanted
        state->work.notify_all();
        return frame_damaged;
    }
    *data = buffer.data;
    *size = buffer.size;
    *input_end = state->frame_ends[k];
    return frame_ready;
}

void stop_frame_decoders(void) {
    std::unique_lock<std::mutex> guard(state->lock);
    state->stopping = true;
    state->work.notify_all();
    while (state->running > 0) {
        state->done.wait(guard);
    }
    release_buffers();
}
