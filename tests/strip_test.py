#!/usr/bin/env python3
"""Launchers stripped as distribution packaging strips every executable: with
the options of Debian's dh_strip (shared-library and executable sets) and of
RPM's brp-strip, and plain strip. Each stripped launcher still runs and --list
still reads it; a stripped one cut short, with a changed payload byte or (native)
with its data section removed ends with the launcher's one error line.

  strip_test.py PACKER NATIVE_APP_DIR WINDOWS_APP_DIR   (the example application)

The windows launcher under wine, stripped by the MinGW-w64 strip; it is left
out (not skipped) when the windows tree is not built."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code, run  # noqa: E402

packer, native_app, windows_app = sys.argv[1:4]

STRIP_OPTIONS = [
    [],
    ["--strip-debug"],
    ["-g"],
    ["--remove-section=.comment", "--remove-section=.note", "--strip-unneeded"],
    ["--remove-section=.comment", "--remove-section=.note"],
]
DECODE_LINE = "Error, couldn't decode attached data.\n"

targets = [("native", native_app, "hello.so", "strip", [], "Bonjour, Ada!")]
if os.path.exists(os.path.join(windows_app, "hello.dll")):
    targets.append(("windows", windows_app, "hello.dll", "x86_64-w64-mingw32-strip", ["wine"],
                    "Ada!"))
else:
    print("the windows tree is not built: native launchers only")
env = dict(os.environ, WINEDEBUG="-all")

with tempfile.TemporaryDirectory(prefix="onefile-strip-") as work:
    for target, app, main, strip, runner, greeting in targets:
        packed = os.path.join(work, target)
        code, out = run([packer, "-q", "--target", target, "--main", main, "--console", "-o",
                         packed, app] if target == "windows" else
                        [packer, "-q", "--main", main, "-o", packed, app])
        check(code == 0, "%s: packed%s" % (target, ": " + out if code else ""))
        size = os.path.getsize(packed)
        for options in STRIP_OPTIONS:
            name = "%s: %s %s" % (target, strip, " ".join(options))
            stripped = os.path.join(work, "%s-%d" % (target, STRIP_OPTIONS.index(options)))
            with open(packed, "rb") as f, open(stripped, "wb") as g:
                g.write(f.read())
            os.chmod(stripped, 0o755)
            code, out = run([strip] + options + [stripped])
            check(code == 0, name + ": stripped" + (": " + out if code else ""))
            code, out = run(runner + [stripped, "Ada", "fr" if target == "native" else "de"],
                            env, cwd=work)
            check(code == 0 and greeting in out,
                  "%s: runs (%d of %d bytes left): %d %r" % (name, os.path.getsize(stripped),
                                                            size, code, out[-200:]))
            code, out = run([packer, "--list", stripped])
            check(code == 0 and main in out, name + ": --list reads it")

        # The last stripped launcher, damaged on its way: cut short in its payload
        # (which the Windows loader refuses to start by itself), and with a changed
        # byte in the payload's frame.
        with open(stripped, "rb") as f:
            data = f.read()
        frame = data.index(b"QZV\x28\xb5\x2f\xfd") + 3  # the payload's magic, then zstd's
        damaged = bytearray(data)
        damaged[frame + 200] ^= 0xFF
        cases = [("a changed byte", bytes(damaged))]
        if target == "native":
            cases.append(("cut short", data[:frame + 1000]))
            # Its data section removed: the segment is left with no bytes from the file.
            emptied = os.path.join(work, "emptied")
            code, out = run(["strip", "--remove-section=.onefile", "-o", emptied, stripped])
            check(code == 0, "strip removes the data section" + (": " + out if code else ""))
            with open(emptied, "rb") as f:
                cases.append(("its data section removed", f.read()))
        for kind, damaged_bytes in cases:
            path = os.path.join(work, "%s-%s" % (target, kind.replace(" ", "-")))
            with open(path, "wb") as f:
                f.write(damaged_bytes)
            os.chmod(path, 0o755)
            code, out = run(runner + [path, "Ada"], env, cwd=work)
            check(code == 2 and out.endswith(DECODE_LINE),
                  "%s: stripped, then %s: the one error line: %d %r" % (target, kind, code,
                                                                      out[-200:]))

sys.exit(exit_code())
