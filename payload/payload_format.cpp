#include "payload/payload_format.h"

#include <stdio.h>
#include <stdlib.h>

const char payload_magic[payload_magic_size + 1] = "QZV";
const char message_no_payload_header[] = "Error, couldn't find attached data header.";

size_t check_payload_magic(const unsigned char *payload, uint64_t length) {
    // A payload shorter than its magic has no header to find.
    if (length < payload_magic_size || payload[0] != 'Q' || payload[1] != 'Z' ||
        payload[2] != 'V') {
        puts(message_no_payload_header);
        exit(2);
    }
    return payload_magic_size;
}
