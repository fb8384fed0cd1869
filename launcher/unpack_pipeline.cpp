/*
 * Opens the launcher's embedded payload once its magic is checked, then either unpacks every
 * record below a target or only reads the main library's name. Both paths go through
 * open_launcher_payload, and once that succeeds they close the stream on every exit.
 */
#include "launcher/unpack_pipeline.h"

#include "payload/payload_format.h" // onefile_payload, check_payload_magic
#include "payload/stream_reader.h"

// check_payload_magic sets start to where the stream begins, so the stream is opened on the
// payload minus that prefix, with the size shrunk to match.
static run_status open_launcher_payload(void) {
    size_t start = 0;
    run_status status = check_payload_magic(onefile_payload, onefile_payload_size, &start);
    if (status.failed()) {
        return status;
    }
    return open_payload_stream(onefile_payload + start, onefile_payload_size - start);
}

run_status unpack_launcher_payload(const wchar_t *target, const unpack_listener &listener,
                                   wchar_t *main_library) {
    run_status status = open_launcher_payload();
    if (status.failed()) {
        return status;
    }
    // The input is read here, before unpack_payload runs, and only on the unpacking path.
    read_payload_input_once();
    status = unpack_payload(target, listener, main_library);
    if (!status.failed()) {
        // The frame's checksum is checked before anything is used.
        status = finish_payload_frame();
    }
    // Runs whether unpacking or the frame check failed, so the status returned is the first
    // failure and the stream is already closed.
    close_payload_stream();
    return status;
}

run_status read_launcher_main_library(const wchar_t *target, wchar_t *main_library) {
    run_status status = open_launcher_payload();
    if (status.failed()) {
        return status;
    }
    // An empty listener is passed, because this path only reads the first name.
    status = read_main_library_name(target, {}, main_library);
    close_payload_stream();
    return status;
}
