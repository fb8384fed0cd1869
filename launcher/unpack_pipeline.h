// The launcher's own payload, unpacked or only read: the one way in which a
// run-unique directory and a kept one alike are filled.
#pragma once

#include "common/run_status.h"
#include "payload/extraction.h" // unpack_listener

// Unpacks the launcher's whole payload below target: the magic checked, the
// stream opened and its input read once, every record written (main_library set
// as unpack_payload sets it), the frame checked to its end, the stream closed.
// The first failure is returned, the stream closed after it as well.
run_status unpack_launcher_payload(const wchar_t *target, const unpack_listener &listener,
                                   wchar_t *main_library);

// The child's share: main_library set from the payload's first name, nothing written.
run_status read_launcher_main_library(const wchar_t *target, wchar_t *main_library);
