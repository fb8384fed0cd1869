#include "payload/frame_decoders.h"

#include "payload/payload_format.h" // payload_trailer_size, payload_window_log_max
#include "platform/platform.h"      // threads, cores, image pages, memory

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader, ZSTD_createDCtx_advanced
#include <zstd.h>

#include <condition_variable>
#include <mutex>
#include <new> // std::nothrow

namespace {

enum : size_t { max_decoders = 64, max_buffers = max_decoders + 2 };

enum buffer_state { buffer_free, buffer_decoding, buffer_ready, buffer_damaged, buffer_not_apart };

struct frame_buffer {
    unsigned char *data;
    size_t size;        // the decoded bytes, once ready
    size_t input_start; // of the frame it holds
    size_t input_end;
    buffer_state state;
};

struct decoders_state {
    std::mutex lock;
    std::condition_variable work, done;
    const unsigned char *input;
    size_t frames_end; // where the trailer begins
    size_t capacity;   // of each buffer: the first frame's size
    bool fetch_pages;
    // Frame k decodes into buffers[k % buffer_count], once the reader is done with
    // frame k - buffer_count.
    frame_buffer buffers[max_buffers];
    size_t buffer_count;
    size_t next_start; // of the frame a decoder takes next
    size_t claimed;    // frames a decoder has taken
    bool walk_ended;   // the frame claimed last was the last one, or could not be taken
    size_t taken;      // frames the reader has taken
    size_t running;    // decoder threads not yet ended
    bool stopping;
};
// Made once a run and never destroyed: a failing run ends the process while the
// decoders may still wait on it.
decoders_state *state;

// The compressed size of the frame at start, which must state a size of at most
// capacity and ask for no more window than the stream reader allows; 0 when it
// does not, or is no whole frame. Its pages are fetched first when asked: the walk
// over its block headers then takes no fault each.
size_t frame_length(const unsigned char *start, size_t rest, size_t capacity) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, start, rest) != 0 || header.frameType != ZSTD_frame ||
        header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize > capacity ||
        header.windowSize > (uint64_t(1) << payload_window_log_max) || header.dictID != 0) {
        return 0;
    }
    if (state->fetch_pages) {
        size_t bound = ZSTD_compressBound(static_cast<size_t>(header.frameContentSize));
        platform_fetch_image_pages(start, bound < rest ? bound : rest);
    }
    size_t length = ZSTD_findFrameCompressedSize(start, rest);
    return ZSTD_isError(length) ? 0 : length;
}

// The reader holds the frame before the one it waits for.
bool buffer_is_free_for(size_t k) {
    size_t released = state->taken == 0 ? 0 : state->taken - 1;
    return k < released + state->buffer_count;
}

// Claims the next frame into its buffer; false when none is left. The frames are
// found one at a time, each when it is claimed, so that the walk costs nothing
// ahead of the decoding.
bool claim_frame(frame_buffer **claimed) {
    if (state->walk_ended) {
        return false;
    }
    size_t k = state->claimed++;
    frame_buffer &buffer = state->buffers[k % state->buffer_count];
    size_t start = state->next_start;
    size_t length = frame_length(state->input + start, state->frames_end - start, state->capacity);
    buffer.input_start = start;
    buffer.input_end = start + length;
    state->next_start = start + length;
    state->walk_ended = length == 0 || state->next_start == state->frames_end;
    buffer.state = length == 0 ? buffer_not_apart : buffer_decoding;
    *claimed = &buffer;
    return length != 0;
}

void run_decoder(void *context) {
    ZSTD_DCtx *decoder = static_cast<ZSTD_DCtx *>(context);
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        while (!state->stopping && !state->walk_ended && !buffer_is_free_for(state->claimed)) {
            state->work.wait(guard);
        }
        frame_buffer *buffer = nullptr;
        if (state->stopping || !claim_frame(&buffer)) {
            if (buffer != nullptr) {
                state->done.notify_all(); // a frame left to the stream reader
            }
            break;
        }
        guard.unlock();
        const unsigned char *source = state->input + buffer->input_start;
        size_t length = buffer->input_end - buffer->input_start;
        // One call decodes the frame whole into its buffer and checks its checksum.
        size_t result = ZSTD_decompressDCtx(decoder, buffer->data, state->capacity, source, length);
        if (state->fetch_pages) {
            platform_give_back_image_pages(source, length);
        }
        guard.lock();
        buffer->size = ZSTD_isError(result) ? 0 : result;
        buffer->state = ZSTD_isError(result) ? buffer_damaged : buffer_ready;
        state->done.notify_all();
    }
    --state->running;
    state->done.notify_all();
    guard.unlock();
    ZSTD_freeDCtx(decoder);
}

void release_buffers(void) {
    for (size_t i = 0; i < state->buffer_count; ++i) {
        platform_release_buffer(nullptr, state->buffers[i].data);
        state->buffers[i].data = nullptr;
    }
    state->buffer_count = 0;
}

// The decoder count follows the cores; each decoder needs a buffer of its own
// besides the one the reader holds and one decoded ahead.
bool allocate_buffers(size_t decoders) {
    size_t fitting = frame_buffers_budget / (state->capacity == 0 ? 1 : state->capacity);
    size_t count = decoders + 2 < fitting ? decoders + 2 : fitting;
    for (; state->buffer_count < count; ++state->buffer_count) {
        void *block = platform_allocate_buffer(nullptr, state->capacity == 0 ? 1 : state->capacity);
        if (block == nullptr) {
            break;
        }
        state->buffers[state->buffer_count] = {static_cast<unsigned char *>(block), 0, 0, 0,
                                               buffer_free};
    }
    return state->buffer_count >= 2;
}

// The first frame's size sizes the buffers (a packer's frames are all as large
// but the last); it must be one of several frames.
bool first_frame_qualifies(void) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, state->input, state->frames_end) != 0 ||
        header.frameType != ZSTD_frame || header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
        header.frameContentSize > frame_buffers_budget / 2) {
        return false;
    }
    size_t length =
        frame_length(state->input, state->frames_end, static_cast<size_t>(header.frameContentSize));
    state->capacity = static_cast<size_t>(header.frameContentSize);
    return length != 0 && length < state->frames_end;
}

} // namespace

bool start_frame_decoders(const unsigned char *start, size_t length, bool fetch_pages) {
    if (length < payload_trailer_size) {
        return false;
    }
    if (state == nullptr) {
        state = new (std::nothrow) decoders_state();
        if (state == nullptr) {
            return false;
        }
    }
    state->input = start;
    state->frames_end = length - payload_trailer_size;
    state->fetch_pages = fetch_pages;
    state->capacity = 0;
    state->next_start = 0;
    state->claimed = 0;
    state->walk_ended = false;
    state->taken = 0;
    state->stopping = false;
    size_t cores = platform_processor_count();
    size_t decoders = cores < max_decoders ? cores : max_decoders;
    if (decoders < 2 || !first_frame_qualifies() || !allocate_buffers(decoders)) {
        release_buffers();
        return false;
    }
    if (decoders > state->buffer_count - 1) {
        decoders = state->buffer_count - 1;
    }
    ZSTD_customMem memory = {platform_allocate_buffer, platform_release_buffer, nullptr};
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
    size_t k = state->taken;
    frame_buffer &buffer = state->buffers[k % state->buffer_count];
    while (!(state->walk_ended && state->claimed <= k) &&
           (state->claimed <= k || buffer.state == buffer_decoding)) {
        state->done.wait(guard);
    }
    if (state->claimed <= k) {
        return frames_ended;
    }
    ++state->taken;
    state->work.notify_all(); // the buffer of the frame before is free
    if (buffer.state == buffer_damaged || buffer.state == buffer_not_apart) {
        state->stopping = true; // the frames after it are not decoded here
        state->work.notify_all();
        *input_end = buffer.input_start;
        return buffer.state == buffer_damaged ? frame_damaged : frame_not_apart;
    }
    *data = buffer.data;
    *size = buffer.size;
    *input_end = buffer.input_end;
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
