#include "payload/payload_format.h"

#include "common/messages.h" // write_message

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char message_no_payload_header[] = "Error, couldn't find attached data header.";

size_t check_payload_magic(const unsigned char *payload, uint64_t length) {
    // A payload shorter than its magic has no header to find.
    if (length < payload_magic_size || memcmp(payload, payload_magic, payload_magic_size) != 0) {
        write_message(stdout, message_no_payload_header);
        exit(2);
    }
    return payload_magic_size;
}
