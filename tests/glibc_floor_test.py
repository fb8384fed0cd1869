#!/usr/bin/env python3
"""Reads the symbol versions a native launcher image needs (its version-needs
table, as the dynamic loader reads it) and fails when one of glibc's is newer
than the floor. Arguments: the image, the floor (e.g. 2.28)."""
import struct
import sys

image_path, floor_text = sys.argv[1:3]
floor = tuple(int(part) for part in floor_text.split("."))

with open(image_path, "rb") as f:
    image = f.read()
assert image[:4] == b"\x7fELF" and image[4] == 2 and image[5] == 1, "a 64-bit little-endian ELF"
section_table, = struct.unpack_from("<Q", image, 0x28)
entry_size, count = struct.unpack_from("<HH", image, 0x3A)


def section(index):
    # name, type, flags, address, offset, size, link
    return struct.unpack_from("<IIQQQQI", image, section_table + index * entry_size)


needed = []
for index in range(count):
    _, kind, _, _, offset, _, link = section(index)
    if kind != 0x6FFFFFFE:  # SHT_GNU_verneed
        continue
    strings = section(link)[4]

    def text(at):
        return image[strings + at:image.index(b"\0", strings + at)].decode()

    entry = offset
    while True:
        _, aux_count, file_name, aux, following = struct.unpack_from("<HHIII", image, entry)
        at = entry + aux
        for _ in range(aux_count):
            _, _, _, name, next_aux = struct.unpack_from("<IHHII", image, at)
            needed.append((text(file_name), text(name)))
            at += next_aux
        if following == 0:
            break
        entry += following

print("\n".join("%s: %s" % pair for pair in needed))
glibc = [name for _, name in needed if name.startswith("GLIBC_") and name[6:7].isdigit()]
newest = max(glibc, key=lambda name: tuple(int(p) for p in name[6:].split(".")))
above = [name for name in glibc if tuple(int(p) for p in name[6:].split(".")) > floor]
print("newest glibc version needed: %s; floor %s" % (newest, floor_text))
if not glibc or above:
    print("FAIL: above the floor: %s" % ", ".join(sorted(set(above))) if above else "FAIL: none read")
    sys.exit(1)
