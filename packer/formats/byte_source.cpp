/*
 * Hands out byte ranges of an executable, from memory when built on a string and by positioned
 * reads of the open file otherwise, after checking each range against the size taken once at
 * construction.
 */
#include "packer/formats/byte_source.h"

#include "packer/host.h"

byte_source::byte_source(FILE *file) : file_(file), size_(open_file_size(file)) {}

bool byte_source::read(uint64_t offset, uint64_t count, std::string &out) const {
    // Compared as count > size_ - offset so that offset + count cannot wrap around.
    if (offset > size_ || count > size_ - offset) {
        return false;
    }
    if (bytes_ != nullptr) {
        out.assign(*bytes_, static_cast<size_t>(offset), static_cast<size_t>(count));
        return true;
    }
    return read_file_range(file_, offset, static_cast<size_t>(count), out);
}

std::string terminated_text(const std::string &table, uint64_t offset) {
    if (offset >= table.size()) {
        return "";
    }
    size_t end = table.find('\0', static_cast<size_t>(offset));
    if (end == std::string::npos) {
        return "";
    }
    return table.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset));
}
