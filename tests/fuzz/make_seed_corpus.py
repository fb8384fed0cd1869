#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/ beside this script.

The files are checked in; run this again only to change the seeds. Raw payloads
are compressed with the zstd command-line tool, as the launcher's tests do.
"""
import os
import struct
import subprocess

here = os.path.dirname(os.path.abspath(__file__))


def record(name, data):
    return name.encode("utf-16-le", "surrogatepass") + b"\0\0" + struct.pack("<Q", len(data)) + data


def stream(*records):
    return b"".join(records) + b"\0\0"


def payload(record_stream):
    frame = subprocess.run(["zstd", "-q", "-3", "--no-check", "-c"], input=record_stream,
                           stdout=subprocess.PIPE, check=True).stdout
    head = b"QZV" + frame + b"\0"
    return head + struct.pack("<Q", len(head))


CACHE_KEY = b"0123456789abcdef0123456789abcdef"


def marker_text(text):
    return struct.pack("<I", len(text)) + text.encode("utf-32-le")


def marker_file(size, identity, name):
    return struct.pack("<QQ", size, identity) + marker_text(name)


PARENT, RAW, CHILD = 0, 1, 2
app = stream(record("main.dll", b"MZ" + bytes(30)), record("a\\b\\c.txt", b"text\n"),
             record("a\\empty", b""), record("d\\x", b"x"))
seeds = {
    "payload": {
        "parent": bytes([PARENT]) + app,
        "child": bytes([CHILD]) + app,
        "end-marker-only": bytes([PARENT]) + stream(),
        "no-end-marker": bytes([PARENT]) + app[:-2],
        "size-past-the-end": bytes([PARENT]) + record("main.dll", b"m")[:-1] + struct.pack("<Q", 1 << 40),
        "longest-name": bytes([PARENT]) + stream(record("n" * 1023, b"n")),
        "name-too-long": bytes([PARENT]) + stream(record("n" * 1024, b"n")),
        "surrogates": bytes([PARENT]) + stream(record("\U0001F600\\\u00e9", b"e"),
                                               record("x\udc00", b"u")),
        "parent-component": bytes([PARENT]) + stream(record("main.dll", b"m"), record("..\\x", b"x")),
        "slash-parent": bytes([PARENT]) + stream(record("main.dll", b"m"), record("a/../../x", b"x")),
        "absolute": bytes([PARENT]) + stream(record("\\x", b"x")),
        "drive": bytes([PARENT]) + stream(record("main.dll", b"m"), record("C:\\x", b"x")),
        "file-in-the-way": bytes([PARENT]) + stream(record("x", b"x"), record("x\\y", b"y")),
        "raw-payload": bytes([RAW]) + payload(app),
        "raw-child": bytes([RAW | CHILD]) + payload(app),
        "raw-bad-magic": bytes([RAW]) + b"QZX" + payload(app)[3:],
        "raw-damaged-frame": bytes([RAW]) + b"QZV" + bytes(range(40)),
    },
    # Two bytes of capacity, then the spec.
    "path_spec": {
        "builtin": struct.pack("<H", 4095) + b"{TEMP}/onefile_{PID}_{TIME_US}_{RANDOM}",
        "every-variable": struct.pack("<H", 4095) + b"{temp}{Program}{PROGRAM_BASE}{PROGRAM_DIR}"
                          b"{HOME}{CACHE_DIR}{COMPANY}{PRODUCT}{VERSION}{FILE_VERSION}"
                          b"{PRODUCT_VERSION}{TIME}",
        "unknown-and-open": struct.pack("<H", 100) + b"a{FOO}b{A{PID}c{TEMP",
        "literal-at-capacity": struct.pack("<H", 3) + b"abcd",
        "value-past-capacity": struct.pack("<H", 6) + b"{VERSION}",
        "closing-brace-alone": struct.pack("<H", 20) + b"a}b{}",
        "non-ascii": struct.pack("<H", 50) + b"\xc3\xa9{HOME}\xff",
    },
    # Two bytes of text already there, then the elements separated by 0 bytes.
    "command_line": {
        "plain": struct.pack("<H", 0) + b"C:\\Tools\\app.exe\0hello\0two words",
        "quotes-and-backslashes": struct.pack("<H", 0) + b"p\0a\\\"b\0C:\\dir with space\\\0x\\\\y z\0\"",
        "empty-elements": struct.pack("<H", 0) + b"p\0\0x\0",
        "controls": struct.pack("<H", 0) + b"p\0a\tb\0a\nb\0a\x0bb\0\xe9t\xe9",
        "near-the-limit": struct.pack("<H", 32760) + b"p\0a b\\",
        "at-the-limit": struct.pack("<H", 32766) + b"p",
    },
    # Byte 0: bit 0, the whole file follows (otherwise the owner and the list after a
    # header of this layout); bit 1, names read into 8 units. Wide texts are the
    # fuzzing host's wchar_t: 4 bytes.
    "cache_marker": {
        "files": bytes([0]) + marker_text("/opt/app/launcher") + marker_file(5, 7, "main.so")
                 + marker_file(0, 9, "data/empty"),
        "whole-file": bytes([1]) + b"onefile-cache 3\n" + CACHE_KEY + marker_text("/a")
                      + marker_file(1, 2, "x"),
        "previous-layout": bytes([1]) + b"onefile-cache 2\n" + CACHE_KEY + marker_text("/a"),
        "names-past-capacity": bytes([2]) + marker_text("/a") + marker_file(1, 2, "n" * 8),
        "list-cut-short": bytes([0]) + marker_text("/a") + marker_file(1, 2, "main.so")[:-3],
    },
}

for target, files in seeds.items():
    directory = os.path.join(here, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)
