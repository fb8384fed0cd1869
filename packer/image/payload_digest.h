// The name by which a launcher packed with --cache keeps its unpacked files: a
// digest of the payload's bytes, so that every other payload gets a directory of
// its own.
#pragma once

#include <string>

// The first 128 bits of the payload's SHA-256, as 32 lowercase hexadecimal digits.
std::string payload_cache_key(const std::string &payload);

// SHA-256 of data, as 64 lowercase hexadecimal digits.
std::string sha256_hex(const std::string &data);
