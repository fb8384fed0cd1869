// The machines an executable may be built for, named once for ELF and PE alike,
// as the packer's messages and listings show them.
#pragma once

#include <stdint.h>
#include <string>

enum class executable_kind { elf, pe };

// "x86-64", "AArch64", ...; "machine N" for a code the table does not hold.
std::string machine_name(executable_kind kind, uint32_t code);
