// The bytes of an executable, held in memory or read from an open file, handed
// out only within its size: the format readers take every offset and count from
// the file itself, so that any bytes at all can be given to them.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>

class byte_source {
  public:
    // Bytes the caller keeps alive as long as the source.
    explicit byte_source(const std::string &bytes) : bytes_(&bytes), size_(bytes.size()) {}
    // An open file, read where asked and never as a whole.
    explicit byte_source(FILE *file);

    uint64_t size() const { return size_; }
    // count bytes at offset into out; false when they are not all there.
    bool read(uint64_t offset, uint64_t count, std::string &out) const;

  private:
    const std::string *bytes_ = nullptr;
    FILE *file_ = nullptr;
    uint64_t size_ = 0;
};

// The NUL-terminated text at offset of a string table; empty when it runs off.
std::string terminated_text(const std::string &table, uint64_t offset);
