// A library's debug sections left out of its copy in the payload: the debug
// information that compilers leave in runtime libraries (a MinGW-w64
// libstdc++-6.dll is 23 MB of it and 2 MB of code) is of no use to a run.
#pragma once

#include <string>

// The bytes of the ELF or PE library in bytes without its DWARF sections
// (.debug_* and .zdebug_*; in a PE image also the COFF symbol table, which only
// they use), into out. False, out unchanged, when there are none, or when they
// do not lie where the library can lose them without moving what is loaded:
// after every segment of an ELF file, at the end of a PE image.
bool drop_debug_sections(const std::string &bytes, std::string &out);
