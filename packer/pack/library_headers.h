// What a library file says of itself in its headers, read without loading it:
// its format and machine, whether it exports run_code for the launcher, and the
// libraries it needs. Every offset and size is checked against the file, so any
// bytes at all can be given.
#pragma once

#include "packer/formats/byte_source.h"

#include <string>
#include <vector>

enum class library_format { none, elf, pe };

// A glibc release, ordered as releases are.
struct glibc_version {
    int major = 0, minor = 0;
    bool operator<(const glibc_version &other) const {
        return major != other.major ? major < other.major : minor < other.minor;
    }
};
// "2.34" read as a release; false for anything else.
bool parse_glibc_version(const std::string &text, glibc_version &version);
std::string glibc_version_text(const glibc_version &version);

struct library_headers {
    library_format format = library_format::none;
    // ELF: 64-bit little-endian x86-64; PE: PE32+ for x86-64.
    bool x86_64 = false;
    std::string machine; // how the headers name the machine, for a message
    // ELF: a shared object (ET_DYN); PE: a DLL.
    bool shared_library = false;
    // A program of its own (ELF: an executable, or a shared object with an
    // interpreter, as a position-independent one is; PE: not a DLL).
    bool program = false;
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
    // ELF: the newest glibc whose symbol versions it needs (GLIBC_2.34 gives
    // {2, 34}); {0, 0} when it needs none.
    glibc_version glibc;
    // Set when the headers are there but cut short or contradict the file's size.
    std::string damage;
};

// Reads the headers of the file at path. False with a reason only when the file
// cannot be read; a file in no known format gives format none.
bool read_library_headers(const std::string &path, library_headers &headers, std::string &error);
// The same from bytes at hand: a file in no known format gives format none.
void read_library_headers(const byte_source &file, library_headers &headers);
