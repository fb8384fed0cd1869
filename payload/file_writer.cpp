#include "payload/file_writer.h"

#include "common/wide_text.h"      // path_capacity, append_wide_text
#include "payload/extraction.h"    // open_record_file, the two messages
#include "payload/stream_reader.h" // payload_input_is_large
#include "platform/platform.h"     // platform calls

#include <condition_variable>
#include <mutex>

namespace {

enum slot_kind { open_slot, data_slot, close_slot };

struct slot {
    slot_kind kind;
    const wchar_t *checked_target; // open_slot: see writer_open_file
    size_t length;                 // data_slot
    unsigned char data[writer_chunk_capacity];
    wchar_t path[path_capacity]; // open_slot
};

// A megabyte of chunks in flight: enough that a run of small files, or a stretch
// of the payload that decodes slowly, keeps neither thread waiting for long.
// A sleeping writer is woken once a quarter of the ring waits for it, not for
// every chunk: a wake-up is a system call on both sides, and the writer, which
// mostly copies into the system's cache, would otherwise sleep after every chunk.
enum : size_t { ring_size = 32, wake_batch = 8 };
slot ring[ring_size];

enum failure_kind { no_failure, open_failure, write_failure };

struct writer_state {
    std::mutex lock;
    std::condition_variable filled, emptied;
    size_t handed; // slots handed in
    size_t done;   // slots the writer has run (or passed over after a failure)
    bool threaded; // false when no thread could be started: the calls run at once
    bool writer_waits, hander_waits;
    failure_kind failure;
    long failure_error;
    wchar_t failure_path[path_capacity];
};
// Made once and never destroyed: an exit runs the static destructors while the
// writer may still wait on them.
writer_state *state;

platform_file file = platform_no_file; // the writer's open file

// The calls of one slot. Only the writer runs them, or the handing thread when
// there is no writer.
failure_kind run_slot(const slot &work, long *error) {
    switch (work.kind) {
    case open_slot:
        file = open_record_file(work.path, work.checked_target);
        return file == platform_no_file ? open_failure : no_failure;
    case data_slot:
        if (!platform_write_file(file, work.data, work.length)) {
            *error = platform_last_error();
            return write_failure; // the partial file stays, its handle open
        }
        return no_failure;
    case close_slot:
        platform_close_file(file);
        file = platform_no_file;
        return no_failure;
    }
    return no_failure;
}

// After a failure the writer passes over what follows: the loop would have ended there.
void record_outcome(failure_kind outcome, long error, const slot &work) {
    if (outcome != no_failure && state->failure == no_failure) {
        state->failure = outcome;
        state->failure_error = error;
        state->failure_path[0] = 0;
        if (outcome == open_failure) {
            append_wide_text(state->failure_path, work.path, path_capacity);
        }
    }
}

void run_writer(void) {
    for (;;) {
        std::unique_lock<std::mutex> guard(state->lock);
        while (state->done == state->handed) {
            state->writer_waits = true;
            state->filled.wait(guard);
            state->writer_waits = false;
        }
        const slot &work = ring[state->done % ring_size];
        bool skip = state->failure != no_failure;
        guard.unlock();
        long error = 0;
        failure_kind outcome = skip ? no_failure : run_slot(work, &error);
        guard.lock();
        record_outcome(outcome, error, work);
        ++state->done;
        // The same the other way round, where the writer is the slower side.
        if (state->hander_waits && state->handed - state->done <= ring_size - wake_batch) {
            state->emptied.notify_one();
        }
    }
}

// Without a writer one slot does: the calls run before the next is handed in, and
// the ring's other pages are never touched.
slot &next_slot(void) {
    return ring[state->threaded ? state->handed % ring_size : 0];
}

void start_writer(void) {
    state = new writer_state();
    // Without a thread the calls run in the loop itself, as without a writer.
    state->threaded = payload_input_is_large() && platform_start_writer_thread(run_writer);
}

// The next free slot, or null once a call has failed.
slot *claim_slot(void) {
    if (state == nullptr) {
        start_writer();
    }
    std::unique_lock<std::mutex> guard(state->lock);
    while (state->handed - state->done == ring_size) {
        state->hander_waits = true;
        state->emptied.wait(guard);
        state->hander_waits = false;
    }
    return state->failure != no_failure ? nullptr : &next_slot();
}

// The next free slot for a call of kind into *work; once a call has failed, that
// failure instead, when every call handed in has run.
run_status claim_slot_for(slot_kind kind, slot **work) {
    *work = claim_slot();
    if (*work == nullptr) {
        return writer_finish();
    }
    (*work)->kind = kind;
    return run_ok;
}

void hand_in(void) {
    std::unique_lock<std::mutex> guard(state->lock);
    if (!state->threaded) {
        const slot &work = next_slot();
        long error = 0;
        // After a failure the calls are passed over, as the writer passes them over.
        failure_kind outcome = state->failure != no_failure
                                   ? no_failure
                                   : run_slot(work, &error); // before error is read
        record_outcome(outcome, error, work);
        ++state->handed;
        ++state->done;
        return;
    }
    ++state->handed;
    if (state->writer_waits && state->handed - state->done >= wake_batch) {
        state->filled.notify_one();
    }
}

} // namespace

run_status writer_open_file(const wchar_t *path, const wchar_t *checked_target) {
    slot *work = nullptr;
    run_status status = claim_slot_for(open_slot, &work);
    if (status.failed()) {
        return status;
    }
    work->checked_target = checked_target;
    work->path[0] = 0;
    append_wide_text(work->path, path, path_capacity);
    hand_in();
    return run_ok;
}

run_status writer_chunk(unsigned char **buffer) {
    slot *work = nullptr;
    run_status status = claim_slot_for(data_slot, &work);
    if (!status.failed()) {
        *buffer = work->data;
    }
    return status;
}

void writer_write_chunk(size_t length) {
    next_slot().length = length;
    hand_in();
}

run_status writer_close_file(void) {
    slot *work = nullptr;
    run_status status = claim_slot_for(close_slot, &work);
    if (!status.failed()) {
        hand_in();
    }
    return status;
}

// The failure taken, so that a later run in this process (a test's) starts clean.
static run_status take_failure(void) {
    failure_kind failure = state->failure;
    state->failure = no_failure;
    if (failure == open_failure) {
        return run_failure_with_text(message_cannot_open_file, state->failure_path);
    }
    if (failure == write_failure) {
        return run_failure_with_error(message_cannot_write_file, state->failure_error);
    }
    return run_ok;
}

run_status writer_finish(void) {
    if (state == nullptr) {
        return run_ok;
    }
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->writer_waits) {
        state->filled.notify_one(); // what is left of a batch
    }
    while (state->done != state->handed) {
        state->hander_waits = true;
        state->emptied.wait(guard);
        state->hander_waits = false;
    }
    // A failure, or a stop in the middle of a record, leaves a file open: Windows
    // removes no file that is open, so it is closed before anyone removes it.
    if (file != platform_no_file) {
        platform_close_file(file);
        file = platform_no_file;
    }
    return take_failure();
}
