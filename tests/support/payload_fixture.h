// Payloads made in a test, with the packer's own writer.
#pragma once

#include "packer/payload_writer.h"

#include <string>
#include <vector>

// A whole payload around the record stream, compressed at level 3, window log 27.
std::string make_payload(const std::string &record_stream, int window_log = 27);
// Deterministic bytes of mixed compressibility: text-like runs and noise.
std::string mixed_bytes(size_t size, unsigned seed);
