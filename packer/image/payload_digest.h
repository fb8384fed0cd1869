// The name by which a launcher packed with --cache keeps its unpacked files: a
// digest of the payload's bytes, so that every other payload gets a directory of
// its own.
#pragma once

#include <stddef.h>
#include <string>

// SHA-256 of bytes handed in piece by piece, as they pass on their way elsewhere,
// by the system's own implementation: libmd's on POSIX (payload_digest_posix.cpp),
// CNG's on Windows (payload_digest_win32.cpp).
class sha256 {
  public:
    sha256();
    ~sha256();
    sha256(const sha256 &) = delete;
    sha256 &operator=(const sha256 &) = delete;
    void add(const void *data, size_t size);
    // The digest as 64 lowercase hexadecimal digits, empty when the system could
    // not make it; the last call.
    std::string hex();

  private:
    struct state;
    state *state_;
};

// The first 128 bits of the payload's SHA-256, as 32 lowercase hexadecimal
// digits; empty when the digest could not be made.
inline std::string payload_cache_key(sha256 &payload_digest) {
    return payload_digest.hex().substr(0, 32);
}
