// Windows: which import of a library that failed to load with "module not found"
// is missing. The system says only that some module is; a user needs its name to
// act (a runtime DLL left out of the application, say).
#include "platform/win32/missing_dependency.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

char platform_missing_dependency[260];

namespace {

// True when the import name loads as the library's own load would find it: beside
// the importer, in the directories added for it, or in the system's.
bool loads(const wchar_t *importer, const char *name) {
    wchar_t wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) == 0) {
        return true; // no name to tell
    }
    wchar_t beside[MAX_PATH * 2];
    wcsncpy(beside, importer, MAX_PATH);
    beside[MAX_PATH] = 0;
    wchar_t *slash = wcsrchr(beside, L'\\');
    if (slash != nullptr) {
        wcscpy(slash + 1, wide);
        if (GetFileAttributesW(beside) != INVALID_FILE_ATTRIBUTES) {
            return true; // there: its own imports are not ours to tell apart
        }
    }
    HMODULE module =
        LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return false;
    }
    FreeLibrary(module);
    return true;
}

// The image's import directory, walked within the mapped image's bounds.
void find_missing_import(const wchar_t *path, const unsigned char *base, size_t size) {
    auto at = [&](size_t offset, size_t length) {
        return offset <= size && length <= size - offset ? base + offset : nullptr;
    };
    const IMAGE_DOS_HEADER *dos =
        reinterpret_cast<const IMAGE_DOS_HEADER *>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return;
    }
    const IMAGE_NT_HEADERS64 *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(
        at(static_cast<size_t>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS64)));
    if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return;
    }
    size_t imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (size_t entry = imports; imports != 0; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR *import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
            at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (import == nullptr || import->Name == 0) {
            return;
        }
        const char *name = reinterpret_cast<const char *>(at(import->Name, 1));
        if (name == nullptr || strnlen(name, size - import->Name) >= MAX_PATH) {
            return;
        }
        if (!loads(path, name)) {
            snprintf(platform_missing_dependency, sizeof platform_missing_dependency, "%s", name);
            return;
        }
    }
}

} // namespace

void note_missing_dependency(const wchar_t *path) {
    platform_missing_dependency[0] = 0;
    // Mapped as an image, its sections at their addresses, but nothing of it run.
    HMODULE mapped = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (mapped == nullptr) {
        return;
    }
    // The handle of a resource mapping has its low bits set.
    const unsigned char *base = reinterpret_cast<const unsigned char *>(
        reinterpret_cast<uintptr_t>(mapped) & ~uintptr_t{3});
    MEMORY_BASIC_INFORMATION region;
    size_t size = 0;
    for (const unsigned char *next = base;
         VirtualQuery(next, &region, sizeof region) == sizeof region &&
         region.AllocationBase == base && region.State == MEM_COMMIT;
         next += region.RegionSize) {
        size += region.RegionSize;
    }
    find_missing_import(path, base, size);
    FreeLibrary(mapped);
}
