#include "packer/formats/machine_names.h"

namespace {

// Each machine with its ELF e_machine and its PE Machine code. AArch64 is the
// architecture's own name; PE headers call the same machine ARM64.
const struct {
    const char *name;
    uint32_t elf, pe;
} machines[] = {
    {"x86-64", elf_machine_x86_64, pe_machine_x86_64},
    {"32-bit x86", 3, 0x14C},
    {"AArch64", 183, 0xAA64},
    {"32-bit ARM", 40, 0x1C4},
};

} // namespace

std::string machine_name(executable_kind kind, uint32_t code) {
    for (const auto &machine : machines) {
        if ((kind == executable_kind::elf ? machine.elf : machine.pe) == code) {
            return machine.name;
        }
    }
    return "machine " + std::to_string(code);
}
