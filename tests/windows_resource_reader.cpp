// Reads a windows launcher's resources the way Windows itself does: through the
// loader (FindResourceW, LoadResource) and the version API. Prints one line per
// finding for windows_image_test.py, which runs it under wine. Built for windows only.
#include <windows.h>

#include <stdio.h>

// Looks a resource up by numeric id and prints its size and up to 8 leading bytes in hex, or
// "missing" if any loader step fails. A group icon also prints, through a recursive call, each
// icon it lists.
static void print_resource(HMODULE image, LPCWSTR type, int id, const char *name) {
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(id), type);
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    const unsigned char *bytes =
        loaded != nullptr ? static_cast<const unsigned char *>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr) {
        printf("%s %d: missing\n", name, id);
        return;
    }
    DWORD size = SizeofResource(image, found);
    printf("%s %d: %lu bytes, starting", name, id, static_cast<unsigned long>(size));
    for (DWORD i = 0; i < size && i < 8; ++i) {
        printf(" %02x", bytes[i]);
    }
    printf("\n");
    // A size of at least 6 covers the group header, whose bytes 4 and 5 hold the little-endian
    // entry count.
    if (type == RT_GROUP_ICON && size >= 6) {
        // The group's entries name the icon resources; each must load too.
        unsigned count = bytes[4] | bytes[5] << 8;
        // Entries are 14 bytes each after the header, with the icon id in their last two bytes.
        // The bound stops at the resource's end: with count 3 and size 40, only the entries ending
        // at 20 and 34 are read.
        for (unsigned i = 0; i < count && 6 + 14 * (i + 1) <= size; ++i) {
            const unsigned char *entry = bytes + 6 + 14 * i;
            print_resource(image, RT_ICON, entry[12] | entry[13] << 8, "icon");
        }
    }
}

static void print_version(const wchar_t *path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    // Static, so the 64 KiB buffer is not on the stack; a larger version block is reported as
    // missing.
    static unsigned char block[65536];
    if (size == 0 || size > sizeof block || !GetFileVersionInfoW(path, 0, size, block)) {
        printf("version: missing (error %lu)\n", GetLastError());
        return;
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block, L"\\", reinterpret_cast<void **>(&fixed), &length)) {
        printf("version: file %d.%d.%d.%d product %d.%d.%d.%d\n", HIWORD(fixed->dwFileVersionMS),
               LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
               LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
               LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
               LOWORD(fixed->dwProductVersionLS));
    }
    const wchar_t *keys[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                             L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                             L"ProductName",  L"ProductVersion"};
    for (const wchar_t *key : keys) {
        wchar_t query[128];
        // Only one fixed language and code-page block is queried, so a string stored under any
        // other block prints as missing.
        swprintf(query, 128, L"\\StringFileInfo\\000004b0\\%ls", key);
        wchar_t *value = nullptr;
        if (VerQueryValueW(block, query, reinterpret_cast<void **>(&value), &length)) {
            char utf8[512];
            WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, nullptr, nullptr);
            printf("string %ls: %s\n", key, utf8);
        } else {
            printf("string %ls: missing\n", key);
        }
    }
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: windows_resource_reader LAUNCHER\n");
        return 2;
    }
    // Loaded as a data file and image resource, so the launcher's code never runs and its imports
    // need not resolve; only resource lookups are made on it.
    HMODULE image =
        LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) {
        printf("cannot load the image: error %lu\n", GetLastError());
        return 1;
    }
    // The ids are fixed, 1 for both. The version data is read from the path, not from the loaded
    // image.
    print_resource(image, RT_GROUP_ICON, 1, "icon group");
    print_resource(image, RT_MANIFEST, 1, "manifest");
    print_version(argv[1]);
    FreeLibrary(image);
    return 0;
}
