#!/usr/bin/env python3
"""Builds a windows launcher with onefile-pack and checks its image: headers, imports,
the data section, icon group, version resource and manifest, read from the file with
pefile; then the same resources as the Windows loader finds them, under wine."""
import os
import struct
import subprocess
import sys
import tempfile

import pefile

packer, main_library, resource_reader = sys.argv[1:4]
main_name = os.path.basename(main_library)
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


with tempfile.TemporaryDirectory() as work:
    app_dir = os.path.join(work, "app")
    os.mkdir(app_dir)
    with open(main_library, "rb") as source, open(os.path.join(app_dir, main_name), "wb") as copy:
        copy.write(source.read())
    out = os.path.join(work, "Sample App.exe")
    subprocess.run([packer, "--target", "windows", "--main", main_name, "--company", "Example Co",
                    "--product", "Sample", "-o", out, app_dir], check=True)
    pe = pefile.PE(out)
    opt = pe.OPTIONAL_HEADER
    check(opt.Magic == 0x20B, "PE32+")
    check(pe.FILE_HEADER.Machine == 0x8664, "x86-64")
    check(opt.Subsystem == 2, "GUI subsystem")
    check((opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion) == (6, 0),
          "operating-system version 6.0")
    check((opt.MajorSubsystemVersion, opt.MinorSubsystemVersion) == (6, 0), "subsystem version 6.0")
    flags = opt.DllCharacteristics
    check(flags & 0x0040, "relocatable (dynamic base)")
    check(flags & 0x0020, "high-entropy address layout")
    check(flags & 0x0100, "NX-compatible")
    check(flags & 0x8000, "terminal-server-aware")
    check(pe.FILE_HEADER.Characteristics & 0x0020, "large-address-aware")
    check(opt.SizeOfStackReserve == 0x1000000, "stack reserve 16 MiB")
    check(opt.SizeOfStackCommit == 0x1000, "stack commit 4 KiB")
    check(opt.CheckSum == 0 or pe.verify_checksum(), "checksum 0 or true")

    # The payload and texts: initialized data the loader maps, readable only.
    data = [section for section in pe.sections if section.Name.rstrip(b"\0") == b".onefile"]
    check(len(data) == 1, "one .onefile section")
    if data:
        flags = data[0].Characteristics
        check(flags & 0x40 and flags & 0x40000000, ".onefile: initialized, readable")
        check(not flags & (0x80000000 | 0x20000000 | 0x20), ".onefile: not writable, not code")
        check(pe.get_data(data[0].VirtualAddress, 3) == b"QZV", ".onefile starts with the payload")
    check(pe.get_overlay_data_start_offset() is None, "nothing after the last section")

    imports = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    mingw = [name for name in imports if "gcc" in name or "stdc++" in name or "pthread" in name]
    check(not mingw, "no MinGW runtime DLL needed (imports: %s)" % ", ".join(imports))

    resources = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for item in kind.directory.entries:
            for language in item.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                resources.setdefault(kind.id, {})[item.id] = data

    group = resources.get(14, {}).get(1)
    check(group is not None, "icon group 1")
    if group is not None:
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = []
        all_png = True
        for i in range(count):
            width, height, _, _, planes, bits, size, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            sizes.append(width or 256)
            image = resources.get(3, {}).get(icon_id, b"")
            all_png = all_png and image.startswith(b"\x89PNG") and bits == 32
        check(sorted(sizes) == [16, 24, 32, 48, 64, 128, 256], "seven sizes 16..256: %s" % sizes)
        check(all_png, "every image a 32-bit PNG")

    check(hasattr(pe, "VS_FIXEDFILEINFO"), "version resource")
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x10000, 0), "file version 1.0.0.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x10000, 0),
          "product version 1.0.0.0")
    tables = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    check(list(tables) == ["000004b0"], "one string table 000004b0: %s" % list(tables))
    strings = tables.get("000004b0", {})
    expected = {"CompanyName": "Example Co", "ProductName": "Sample", "FileVersion": "1.0.0.0",
                "ProductVersion": "1.0.0.0", "OriginalFilename": "Sample App.exe",
                "InternalName": "Sample App.exe"}
    for key, value in expected.items():
        check(strings.get(key) == value, "%s is %r (found %r)" % (key, value, strings.get(key)))
    check(len(strings) == 8 and "FileDescription" in strings and "LegalCopyright" in strings,
          "eight standard entries: %s" % sorted(strings))

    manifest = resources.get(24, {}).get(1, b"").decode("utf-8", "replace")
    check('type="win32"' in manifest and 'version="1.0.0.0"' in manifest, "manifest identity")
    for guid, system in [("e2011457-1546-43c5-a5fe-008deee3d3f0", "Vista"),
                         ("35138b9a-5d96-4fbd-8e2d-a2440225f93a", "7"),
                         ("4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "8"),
                         ("1f676c76-80e1-4239-95bb-83d0f6d0da78", "8.1"),
                         ("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", "10")]:
        check(guid in manifest, "supportedOS " + system)
    check(">true</longPathAware>" in manifest, "longPathAware")
    check("Microsoft.Windows.Common-Controls" in manifest and 'version="6.0.0.0"' in manifest,
          "Common-Controls 6.0.0.0")
    check('level="asInvoker"' in manifest and 'uiAccess="false"' in manifest, "asInvoker")

    # The loader's view: what FindResourceW, LoadResource and the version API give.
    env = dict(os.environ, WINEDEBUG="-all")
    seen = subprocess.run(["wine", resource_reader, out], stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=env, check=False).stdout.decode()
    lines = seen.replace("\r", "").splitlines()
    print("\n".join("     loader: " + line for line in lines))
    check(any(line.startswith("icon group 1: 104 bytes") for line in lines),
          "loader: icon group 1 of seven images")
    check(sum(line.startswith("icon ") and "89 50 4e 47" in line for line in lines) == 7,
          "loader: seven PNG icons")
    check(any(line.startswith("manifest 1: %d bytes" % len(manifest.encode())) for line in lines),
          "loader: manifest 1")
    check("version: file 1.0.0.0 product 1.0.0.0" in lines, "loader: fixed version")
    for key, value in strings.items():
        check("string %s: %s" % (key, value) in lines, "loader: %s" % key)

    # The two texts a user may want other than the defaults above.
    described = os.path.join(work, "described.exe")
    subprocess.run([packer, "-q", "--target", "windows", "--main", main_name, "--company",
                    "Example Co", "--product", "Sample", "--file-description",
                    "Sample's file tool", "--copyright", "\u00a9 2026 Example Co", "-o", described,
                    app_dir], check=True)
    seen = subprocess.run(["wine", resource_reader, described], stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=env, check=False).stdout.decode()
    lines = seen.replace("\r", "").splitlines()
    for key, value in (("FileDescription", "Sample's file tool"),
                       ("LegalCopyright", "\u00a9 2026 Example Co"), ("ProductName", "Sample")):
        check("string %s: %s" % (key, value) in lines, "--file-description, --copyright: %s is %r "
              "(%s)" % (key, value, [line for line in lines if line.startswith("string")]))

    # --console: the same launcher for the console subsystem, its checksum still true;
    # run under wine, its application's output comes through.
    console = os.path.join(work, "console.exe")
    subprocess.run([packer, "--target", "windows", "--console", "--main", main_name, "-o",
                    console, app_dir], check=True)
    console_pe = pefile.PE(console)
    check(console_pe.OPTIONAL_HEADER.Subsystem == 3, "--console: console subsystem")
    check(console_pe.OPTIONAL_HEADER.CheckSum == 0 or console_pe.verify_checksum(),
          "--console: checksum 0 or true")
    listed = subprocess.run([packer, "--list", console], stdout=subprocess.PIPE,
                            check=True).stdout.decode()
    check("PE32+ x86-64, console subsystem" in listed, "--console: --list names it")
    ran = subprocess.run(["wine", console, "report", "7"], stdout=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, env=env, check=False)
    check(ran.returncode == 7 and b"argv[2]=7" in ran.stdout, "--console: runs under wine")

sys.exit(1 if failures else 0)
