/*
 * Builds the resource object of a Windows launcher. make_icon_file passes an existing .ico through
 * unchanged, or decodes an image with stb, scales it to each entry of icon_sizes and encodes each
 * copy as PNG. ico_from_pngs then packs those PNGs behind an ICO header and directory.
 * compile_windows_resources adds the manifest from the build inputs and a UTF-8 resource script
 * with version strings taken from the settings. It writes these into work_dir and runs windres to
 * produce a COFF object. put16 and put32 write little-endian fields.
 */
#include "packer/windows_resources.h"

#include "packer/files.h"
#include "packer/process.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

// ico_from_pngs takes entry i's size from icon_sizes[i], so the PNGs must come in this order.
const int icon_sizes[7] = {16, 24, 32, 48, 64, 128, 256};

namespace {

void put16(std::string &out, unsigned value) {
    // Low byte first: put16(out, 0x0100) appends 00 01.
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string &out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void collect_png(void *context, void *data, int size) {
    // Sink for stbi_write_png_to_func; context is the std::string that collects the encoded bytes.
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<size_t>(size));
}

std::string ico_from_pngs(const std::vector<std::string> &pngs) {
    std::string ico;
    // The header is three 16-bit fields: reserved 0, type 1 and the image count; each directory
    // entry that follows takes 16 bytes.
    put16(ico, 0);
    put16(ico, 1); // an icon, not a cursor
    put16(ico, static_cast<unsigned>(pngs.size()));
    // Images follow the header and directory; with seven images the first starts at 6 + 16 * 7 =
    // 118, and each next offset adds the previous PNG's size.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        int size = icon_sizes[i];
        // Width and height fields hold one byte each, so 256 is written as 0.
        ico += static_cast<char>(size >= 256 ? 0 : size); // 0 stands for 256
        ico += static_cast<char>(size >= 256 ? 0 : size);
        ico += '\0'; // no palette
        ico += '\0';
        put16(ico, 1);  // planes
        put16(ico, 32); // bits per pixel
        put32(ico, static_cast<uint32_t>(pngs[i].size()));
        put32(ico, offset);
        offset += static_cast<uint32_t>(pngs[i].size());
    }
    for (const std::string &png : pngs) {
        ico += png;
    }
    return ico;
}

// Escapes a text for a quoted string of a resource script.
std::string rc_string(const std::string &text) {
    std::string out = "\"";
    // Quotes and backslashes are doubled, and line breaks become spaces so a value stays on its
    // VALUE line.
    for (char c : text) {
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// "a.b.c.d" as the four numbers of a binary version; 1.0.0.0 when it is no such text.
std::string version_numbers(const std::string &text) {
    // "1.2.3" gives 1,2,3,0; "1.2.x" stops at 'x' and "1.2.3.4.5" stops at the fifth part, so both
    // leave *p nonzero and give 1,0,0,0, as does "".
    unsigned parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char *p = text.c_str();
    while (count < 4 && *p >= '0' && *p <= '9') {
        char *end;
        unsigned long value = strtoul(p, &end, 10);
        // Each part is a 16-bit field of the binary version.
        if (value > 65535) {
            return "1,0,0,0";
        }
        parts[count++] = static_cast<unsigned>(value);
        p = end;
        if (*p == '.') {
            ++p;
        } else {
            break;
        }
    }
    if (count == 0 || *p != 0) {
        return "1,0,0,0";
    }
    char out[64];
    snprintf(out, sizeof out, "%u,%u,%u,%u", parts[0], parts[1], parts[2], parts[3]);
    return out;
}

} // namespace

bool make_icon_file(const std::string &input, std::string &ico, std::string &error) {
    std::string bytes;
    if (!read_file(input, bytes, error)) {
        return false;
    }
    // An ICO starts with reserved 0 and type 1 as little-endian words; such input is taken as is,
    // without a size check.
    if (bytes.size() >= 6 && bytes.compare(0, 4, std::string("\0\0\1\0", 4)) == 0) {
        ico = bytes;
        return true;
    }
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels makes stb return RGBA whatever the source holds.
    unsigned char *pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                              static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        error = input + ": neither an .ico nor a PNG image";
        return false;
    }
    // At least 256 pixels, so the largest icon is never scaled up.
    if (width < 256 || height < 256) {
        stbi_image_free(pixels);
        error = input + ": the image is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels; at least 256x256 are needed";
        return false;
    }
    std::vector<std::string> pngs;
    for (int size : icon_sizes) {
        std::vector<unsigned char> scaled(static_cast<size_t>(size) * size * 4);
        // A stride of 0 lets stb use the packed stride, width * 4.
        stbir_resize_uint8(pixels, width, height, 0, scaled.data(), size, size, 0, 4);
        std::string png;
        stbi_write_png_to_func(collect_png, &png, size, size, 4, scaled.data(), size * 4);
        pngs.push_back(png);
    }
    stbi_image_free(pixels);
    ico = ico_from_pngs(pngs);
    return true;
}

bool compile_windows_resources(const build_settings &settings, const std::string &work_dir,
                               const std::string &object, std::string &error) {
    std::string icon_input =
        settings.icon.empty() ? build_inputs_directory() + "/default-icon.png" : settings.icon;
    std::string ico;
    if (!make_icon_file(icon_input, ico, error)) {
        return false;
    }
    std::string manifest;
    if (!read_file(build_inputs_directory() + "/launcher.manifest", manifest, error)) {
        return false;
    }
    std::string file_name = base_name(settings.output);
    std::string product = settings.product;
    std::string rc;
    // Code page 65001 is UTF-8, matching "-c 65001" given to windres, so texts from the settings
    // keep their non-ASCII characters.
    rc += "#pragma code_page(65001)\n";
    rc += "1 ICON \"icon.ico\"\n";
    rc += "1 24 \"launcher.manifest\"\n";
    rc += "1 VERSIONINFO\n";
    rc += "FILEVERSION " + version_numbers(settings.file_version) + "\n";
    rc += "PRODUCTVERSION " + version_numbers(settings.product_version) + "\n";
    rc += "FILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n";
    // Block "000004b0" is language 0 with code page 0x4B0 = 1200, the same pair the Translation
    // value declares.
    rc += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"000004b0\"\n    BEGIN\n";
    // FileDescription and ProductName both carry the product; InternalName and OriginalFilename
    // carry the output's base name; LegalCopyright stays empty without a company.
    const std::pair<const char *, std::string> entries[] = {
        {"CompanyName", settings.company},
        {"FileDescription", product},
        {"FileVersion", settings.file_version},
        {"InternalName", file_name},
        {"LegalCopyright", settings.company.empty() ? "" : "Copyright " + settings.company},
        {"OriginalFilename", file_name},
        {"ProductName", product},
        {"ProductVersion", settings.product_version},
    };
    for (const auto &entry : entries) {
        rc += std::string("      VALUE \"") + entry.first + "\", " + rc_string(entry.second) + "\n";
    }
    rc += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n";
    rc += "    VALUE \"Translation\", 0x0, 1200\n  END\nEND\n";
    // The script names icon.ico and launcher.manifest without a directory; windres finds them
    // through "-I work_dir".
    if (!write_file(work_dir + "/icon.ico", ico) ||
        !write_file(work_dir + "/launcher.manifest", manifest) ||
        !write_file(work_dir + "/resources.rc", rc)) {
        error = work_dir + ": cannot write the resource inputs";
        return false;
    }
    if (!run_tool({"x86_64-w64-mingw32-windres", "-c", "65001", "-I", work_dir, "-i",
                   work_dir + "/resources.rc", "-O", "coff", "-o", object},
                  error)) {
        // run_tool's message is prefixed with the output path it concerns.
        error = settings.output + ": compiling the resources failed: " + error;
        return false;
    }
    return true;
}
