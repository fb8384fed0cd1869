#include "payload/payload_format.h"

#include <string.h>

const char message_no_payload_header[] = "Error, couldn't find attached data header.";

run_status check_payload_magic(const unsigned char *payload, uint64_t length, size_t *start) {
    // A payload shorter than its magic has no header to find.
    if (length < payload_magic_size || memcmp(payload, payload_magic, payload_magic_size) != 0) {
        return run_failure(message_no_payload_header);
    }
    *start = payload_magic_size;
    return run_ok;
}
