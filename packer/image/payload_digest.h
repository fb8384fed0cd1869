// The name by which a launcher packed with --cache keeps its unpacked files: a
// digest of the payload's bytes, so that every other payload gets a directory of
// its own.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

// SHA-256 of bytes handed in piece by piece, as they pass on their way elsewhere.
class sha256 {
  public:
    sha256();
    void add(const void *data, size_t size);
    // The digest as 64 lowercase hexadecimal digits; the last call.
    std::string hex();

  private:
    uint32_t state_[8];
    unsigned char block_[64];
    size_t held_ = 0;    // bytes of block_ in use
    uint64_t total_ = 0; // bytes added
};

// The first 128 bits of the payload's SHA-256, as 32 lowercase hexadecimal digits.
std::string payload_cache_key(sha256 &payload_digest);
