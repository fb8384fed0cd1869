// The machines an executable may be built for, named once for ELF and PE alike,
// as the packer's messages and listings show them.
#pragma once

#include <stdint.h>
#include <string>

enum class executable_kind { elf, pe };

// The one machine the launchers are built for, in either format's code.
enum : uint32_t { elf_machine_x86_64 = 62, pe_machine_x86_64 = 0x8664 };

// "x86-64", "AArch64", ...; "machine N" for a code the table does not hold.
std::string machine_name(executable_kind kind, uint32_t code);
