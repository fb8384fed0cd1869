// What a library file says of itself in its headers, read without loading it:
// its format and machine, whether it exports run_code for the launcher, and the
// libraries it needs. Every offset and size is checked against the file, so any
// bytes at all can be given.
#pragma once

#include "packer/image/byte_source.h"

#include <string>
#include <vector>

enum class library_format { none, elf, pe };

struct library_headers {
    library_format format = library_format::none;
    // ELF: 64-bit little-endian x86-64; PE: PE32+ for x86-64.
    bool x86_64 = false;
    std::string machine; // how the headers name the machine, for a message
    // ELF: a shared object (ET_DYN); PE: a DLL.
    bool shared_library = false;
    // A visible, defined run_code with C linkage among the exported symbols.
    bool exports_run_code = false;
    // Why run_code is not exported when a near miss is found: hidden, or with C++
    // linkage; empty otherwise.
    std::string run_code_hint;
    std::vector<std::string> needed;    // DT_NEEDED; imported and delay-loaded DLLs
    std::vector<std::string> run_paths; // ELF: DT_RUNPATH and DT_RPATH, split at ':'
    // ELF: a DT_RUNPATH is there, so the loader searches it alone for this
    // library's needs; with only a DT_RPATH it also searches its loaders' DT_RPATH.
    bool runpath = false;
    // Set when the headers are there but cut short or contradict the file's size.
    std::string damage;
};

// Reads the headers of the file at path. False with a reason only when the file
// cannot be read; a file in no known format gives format none.
bool read_library_headers(const std::string &path, library_headers &headers, std::string &error);
// The same from bytes at hand: a file in no known format gives format none.
void read_library_headers(const byte_source &file, library_headers &headers);
