/*
 * Reads ELF and PE headers from a byte_source without loading the file, and fills one
 * library_headers: format, machine, kind of file, imported names, run paths, glibc need and
 * whether run_code is exported. read_library_headers picks the reader by the ELF magic. The ELF
 * reader walks the section table and hands dynamic, version-need and symbol sections to their own
 * readers. The PE reader walks the export directory and both import directories. Bytes that cannot
 * be read show up as damage or as fields left at their defaults, never as a failed result.
 */
#include "packer/pack/library_headers.h"

#include "packer/host.h"
#include "packer/formats/bytes.h"
#include "packer/formats/elf_reader.h"
#include "packer/formats/machine_names.h"
#include "packer/formats/pe_reader.h"

#include <algorithm>
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// Only the first 11 characters are compared, so any parameter list matches: both "_Z8run_codev"
// and "_Z8run_codeiPPc" count. A shorter name compares unequal.
bool is_cplusplus_run_code(const std::string &name) {
    // The Itanium C++ ABI's form of a function run_code at namespace level.
    return name.compare(0, 11, "_Z8run_code") == 0;
}

// Keeps the first reason found why run_code is not exported: hidden, or with
// C++ linkage.
void note_run_code_hint(library_headers &headers, const char *hint) {
    // When several hints pass through here, the earliest one is the one kept.
    if (headers.run_code_hint.empty()) {
        headers.run_code_hint = hint;
    }
}

const char cplusplus_hint[] = "run_code has C++ linkage: declare it extern \"C\"";

// ---- ELF ------------------------------------------------------------------------

enum : uint64_t { elf_needed = 1, elf_rpath = 15, elf_runpath = 29 };
// These are the ELF values of SHT_GNU_verneed and PT_INTERP.
enum : uint32_t { elf_section_version_needs = 0x6ffffffe, elf_segment_interpreter = 3 };

// Appends each non-empty entry found between colons. For example, "$ORIGIN/../lib::/opt/lib:"
// gives two entries, and an empty text gives none.
void split_run_path(const std::string &text, std::vector<std::string> &out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        // When no colon is left, a count of npos takes the rest of the text.
        std::string entry = text.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!entry.empty()) {
            out.push_back(entry);
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
}

// A section's bytes and those of the string table it links to.
class elf_sections {
  public:
    // Holds references to file and headers, so both must outlive this object; the section list is
    // moved in.
    elf_sections(const byte_source &file, std::vector<elf_section> sections,
                 library_headers &headers)
        : file_(file), sections_(std::move(sections)), headers_(headers) {}
    const std::vector<elf_section> &all() const { return sections_; }
    // Reads the section, then the section that its link field indexes. A link out of range returns
    // false without setting damage, while a read past the file's end does set damage.
    bool contents(const elf_section &section, std::string &data, std::string &strings) const {
        if (!read(section, data)) {
            return false;
        }
        return section.link < sections_.size() && read(sections_[section.link], strings);
    }

  private:
    bool read(const elf_section &section, std::string &out) const {
        if (!file_.read(section.offset, section.size, out)) {
            headers_.damage = "a section lies outside the file";
            return false;
        }
        return true;
    }
    const byte_source &file_;
    std::vector<elf_section> sections_;
    library_headers &headers_;
};

// Names and run paths are offsets into strings, the section this dynamic section links to. Every
// DT_RPATH and DT_RUNPATH entry is added to run_paths in file order. runpath stays true once any
// DT_RUNPATH is seen, whatever order the tags come in.
void read_elf_dynamic(const std::string &data, const std::string &strings,
                      library_headers &headers) {
    for (const elf_dynamic_entry &entry : elf_dynamic_entries(data)) {
        if (entry.tag == elf_needed) {
            headers.needed.push_back(terminated_text(strings, entry.value));
        } else if (entry.tag == elf_runpath || entry.tag == elf_rpath) {
            headers.runpath = headers.runpath || entry.tag == elf_runpath;
            split_run_path(terminated_text(strings, entry.value), headers.run_paths);
        }
    }
}

void read_elf_symbols(const elf_section &section, const std::string &data,
                      const std::string &strings, library_headers &headers) {
    // Each entry is an Elf64_Sym: name offset at 0, info at 4, other at 5 and section index at 6.
    // The caller passes only sections whose entry_size is at least 24, so the stride always moves
    // forward.
    for (size_t at = 0; at + 24 <= data.size(); at += section.entry_size) {
        std::string name = terminated_text(strings, get32(data, at));
        unsigned info = static_cast<unsigned char>(data[at + 4]);
        unsigned visibility = static_cast<unsigned char>(data[at + 5]) & 3;
        // A section index of 0 (SHN_UNDEF) marks a symbol that this file imports rather than
        // defines.
        bool defined = get16(data, at + 6) != 0;
        bool global = (info >> 4) == 1 || (info >> 4) == 2; // GLOBAL or WEAK
        bool seen = visibility == 0 || visibility == 3;     // DEFAULT or PROTECTED
        if (!defined) {
            continue;
        }
        // Only the dynamic symbol table counts as exported. A global, default run_code found only
        // in the full symbol table falls through to the hidden hint, and read_elf clears that hint
        // when the dynamic table also exports it.
        if (name == "run_code" && section.type == elf_section_dynamic_symbols && global && seen) {
            headers.exports_run_code = true;
        } else if (name == "run_code") {
            note_run_code_hint(headers, "run_code is there but hidden: give it default visibility");
        } else if (is_cplusplus_run_code(name)) {
            // Unlike the hidden case, this overwrites any hint already kept, so in ELF files the
            // C++ hint wins over a hidden one.
            headers.run_code_hint = cplusplus_hint;
        }
    }
}

// The glibc release a version name needs: GLIBC_2.34, or the mark of relative
// relocations in their packed form, which glibc 2.36 introduced.
bool glibc_release(const std::string &name, glibc_version &version) {
    if (name == "GLIBC_ABI_DT_RELR") {
        version = {2, 36};
        return true;
    }
    // "GLIBC_2.34" gives {2, 34}, while a name such as "GLIBC_PRIVATE" fails to parse and is
    // ignored.
    return name.compare(0, 6, "GLIBC_") == 0 && parse_glibc_version(name.substr(6), version);
}

// The version needs (each file's entry of 16 bytes, then its names' entries of 16
// bytes, chained by their offsets): the newest glibc release among them.
void read_elf_version_needs(const std::string &data, const std::string &strings,
                            library_headers &headers) {
    // In each file entry, the name count is at 2, the offset of its first name entry is at 8 and
    // the offset of the next file entry is at 12, both offsets relative to that entry. In each
    // name entry, the name is at 8 and the offset of the next one is at 12.
    size_t entry = 0;
    // files caps the outer walk at data.size() / 16 steps and the names count caps the inner walk,
    // so offsets that point back cannot keep either walk going forever.
    for (size_t files = 0; entry + 16 <= data.size() && files < data.size() / 16; ++files) {
        size_t names = get16(data, entry + 2), aux = entry + get32(data, entry + 8);
        for (size_t i = 0; i < names && aux + 16 <= data.size(); ++i) {
            glibc_version version;
            if (glibc_release(terminated_text(strings, get32(data, aux + 8)), version) &&
                headers.glibc < version) {
                headers.glibc = version;
            }
            uint32_t next = get32(data, aux + 12);
            if (next == 0) {
                break;
            }
            aux += next;
        }
        uint32_t next = get32(data, entry + 12);
        if (next == 0) {
            break;
        }
        entry += next;
    }
}

void read_elf(const byte_source &file, library_headers &headers) {
    // format is set before any check, so a cut-short ELF file still reports format elf along with
    // damage.
    headers.format = library_format::elf;
    elf_file_header header;
    if (!read_elf_header(file, header)) {
        headers.damage = "its ELF header is cut short";
        return;
    }
    headers.x86_64 = header.wide && header.little && header.machine == elf_machine_x86_64;
    // An x86-64 machine in a 32-bit ELF file gets its own name, so the message does not read as
    // plain x86-64.
    headers.machine = header.machine == elf_machine_x86_64 && !header.wide
                          ? "x86-64 (32-bit ELF)"
                          : machine_name(executable_kind::elf, header.machine);
    headers.shared_library = header.type == elf_type_shared;
    headers.program = header.type == elf_type_executable;
    if (!header.wide || !header.little) {
        return; // the tables are read for 64-bit little-endian files only
    }
    std::vector<elf_segment> segments;
    if (read_elf_segments(file, header, segments)) {
        for (const elf_segment &segment : segments) {
            // A position-independent executable has type ET_DYN, so a PT_INTERP segment is what
            // marks it as a program. If the segments cannot be read, the verdict from the file
            // type stands.
            headers.program = headers.program || segment.type == elf_segment_interpreter;
        }
    }
    std::vector<elf_section> list;
    if (!read_elf_sections(file, header, list)) {
        headers.damage = "its section headers lie outside the file";
        return;
    }
    elf_sections sections(file, std::move(list), headers);
    // When contents() fails, only that section is skipped and later sections are still read.
    // Sections of other types are passed over.
    for (const elf_section &section : sections.all()) {
        std::string data, strings;
        bool symbols =
            section.type == elf_section_dynamic_symbols || section.type == elf_section_symbols;
        if (section.type == elf_section_dynamic && sections.contents(section, data, strings)) {
            read_elf_dynamic(data, strings, headers);
        } else if (section.type == elf_section_version_needs &&
                   sections.contents(section, data, strings)) {
            read_elf_version_needs(data, strings, headers);
        } else if (symbols && section.entry_size >= 24 &&
                   sections.contents(section, data, strings)) {
            read_elf_symbols(section, data, strings, headers);
        }
    }
    // An exported run_code outweighs any near miss, such as the same symbol met in the full symbol
    // table, which had noted the hidden hint.
    if (headers.exports_run_code) {
        headers.run_code_hint.clear();
    }
}

// ---- PE -------------------------------------------------------------------------

// The NUL-terminated text at rva, at most 512 bytes.
std::string pe_text(const byte_source &file, const pe_headers &pe, uint64_t rva) {
    // pe_rva_range maps rva to a file offset and gives the bytes available from there. The read is
    // capped at 512 bytes and cut at the first NUL, and an rva that maps nowhere gives "".
    uint64_t offset = 0, available = 0;
    std::string out;
    if (!pe_rva_range(pe, file.size(), rva, offset, available) ||
        !file.read(offset, std::min<uint64_t>(available, 512), out)) {
        return "";
    }
    return terminated_text(out, 0);
}

void read_pe_exports(const byte_source &file, const pe_headers &pe, library_headers &headers) {
    uint64_t rva = 0, size = 0;
    std::string directory, rvas;
    // When the export directory is missing or cannot be read, exports stay unset and no damage is
    // recorded.
    if (!pe_directory(pe, pe_export_directory, rva, size) ||
        !pe_read(file, pe, rva, 40, directory)) {
        return;
    }
    // In the export directory, the count of names is at 24 and the rva of the name-pointer table
    // is at 32. Each pointer takes 4 bytes, so names * 4 bytes are read.
    uint64_t names = get32(directory, 24), name_table = get32(directory, 32);
    if (!pe_read(file, pe, name_table, names * 4, rvas)) {
        headers.damage = "its export table lies outside the file";
        return;
    }
    for (size_t at = 0; at < rvas.size(); at += 4) {
        std::string name = pe_text(file, pe, get32(rvas, at));
        if (name == "run_code") {
            headers.exports_run_code = true;
        } else if (is_cplusplus_run_code(name)) {
            note_run_code_hint(headers, cplusplus_hint);
        }
    }
    // This clears a hint noted from a mangled name when the plain run_code is exported as well.
    if (headers.exports_run_code) {
        headers.run_code_hint.clear();
    }
}

// Imports (20-byte entries, name at 12) and delay-loaded imports (32-byte
// entries, name at 4), each list ended by an entry of zeros.
void read_pe_imports(const byte_source &file, const pe_headers &pe, library_headers &headers) {
    const struct {
        uint64_t index, entry_size, name_at;
    } lists[] = {{pe_import_directory, 20, 12}, {pe_delay_import_directory, 32, 4}};
    // Each directory is walked until an entry's name field is 0 or the next entry cannot be read.
    // Both lists append to the same needed vector, imports before delay-loaded ones.
    for (const auto &list : lists) {
        uint64_t rva = 0, size = 0;
        std::string entry;
        if (!pe_directory(pe, list.index, rva, size)) {
            continue;
        }
        for (uint64_t at = rva; pe_read(file, pe, at, list.entry_size, entry);
             at += list.entry_size) {
            uint64_t name = get32(entry, static_cast<size_t>(list.name_at));
            if (name == 0) {
                break;
            }
            headers.needed.push_back(pe_text(file, pe, name));
        }
    }
}

void read_pe(const byte_source &file, library_headers &headers) {
    pe_headers pe;
    if (!read_pe_header(file, pe)) {
        return; // an MZ header alone is no PE image
    }
    // format is set only once the PE header has been read, so any other file keeps format none.
    headers.format = library_format::pe;
    headers.machine = machine_name(executable_kind::pe, pe.machine);
    headers.shared_library = (pe.characteristics & pe_dll) != 0;
    headers.program = !headers.shared_library;
    if (!read_pe_optional_header(file, pe)) {
        headers.damage = "its optional header is cut short";
        return;
    }
    headers.x86_64 = pe_plus(pe) && pe.machine == pe_machine_x86_64;
    // A PE32 image stops here with format, machine and kind only; its directories are not read, so
    // needed stays empty.
    if (!pe_plus(pe)) {
        if (pe.machine == pe_machine_x86_64) {
            headers.machine = "x86-64 (PE32)";
        }
        return;
    }
    // The section table maps rvas to file offsets, and the export and import readers rely on that
    // mapping.
    if (!read_pe_sections(file, pe)) {
        headers.damage = "its section table lies outside the file";
        return;
    }
    read_pe_exports(file, pe, headers);
    read_pe_imports(file, pe, headers);
}

} // namespace

bool parse_glibc_version(const std::string &text, glibc_version &version) {
    unsigned major = 0, minor = 0;
    char end = 0;
    // Exactly two conversions must succeed. A successful %c means text follows, so "2.34.1" is
    // refused, and so is "2.1234", where %3u reads 123 and %c reads '4'. "2.34" gives {2, 34}. The
    // character check rejects what %u would accept before a number, such as a sign or a space.
    if (sscanf(text.c_str(), "%3u.%3u%c", &major, &minor, &end) != 2 ||
        text.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    version = {static_cast<int>(major), static_cast<int>(minor)};
    return true;
}

std::string glibc_version_text(const glibc_version &version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

void read_library_headers(const byte_source &file, library_headers &headers) {
    // The record is reset first so that no field from an earlier read survives; read_glibc_floor
    // reuses one record across files.
    headers = library_headers();
    std::string magic;
    // The four bytes 0x7f 'E' 'L' 'F' pick the ELF reader. Anything else, including a file shorter
    // than 4 bytes, is tried as PE.
    if (file.read(0, 4, magic) && magic == "\x7f"
                                           "ELF") {
        read_elf(file, headers);
    } else {
        read_pe(file, headers);
    }
}

bool read_library_headers(const std::string &path, library_headers &headers, std::string &error) {
    // Failing to open the file is the only error. After that, the bytes are read whatever they
    // hold, and the file is closed once the headers have been read.
    FILE *file = open_file(path, "rb");
    if (file == nullptr) {
        error = path + ": cannot read: " + strerror(errno);
        return false;
    }
    read_library_headers(byte_source(file), headers);
    fclose(file);
    return true;
}
