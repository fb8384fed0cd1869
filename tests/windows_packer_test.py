#!/usr/bin/env python3
"""onefile-pack.exe, the windows build of the packer, run under wine: it packs
the example application for both targets, lists and unpacks what it made, and
both launchers run (the windows one under wine). The --cache key that it and
the native packer write is the payload's SHA-256 as Python's hashlib makes it.

  windows_packer_test.py PACKER_EXE NATIVE_APP_DIR WINDOWS_APP_DIR NATIVE_PACKER"""
import filecmp
import hashlib
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code, run  # noqa: E402

packer, native_app, windows_app, native_packer = sys.argv[1:5]

if not os.path.exists(packer) or not os.path.exists(os.path.join(windows_app, "hello.dll")):
    print("skipped: the windows tree is not built")
    sys.exit(77)

env = dict(os.environ, WINEDEBUG="-all")
with tempfile.TemporaryDirectory(prefix="onefile-windows-packer-") as work:
    cases = [("native", native_app, "hello.so", "hello", ["Ada", "fr"], "Bonjour, Ada!"),
             ("windows", windows_app, "hello.dll", "hello.exe", ["Ada", "de"], "Ada!")]
    for target, app, main, name, arguments, greeting in cases:
        code, out = run(["wine", packer, "--target", target, "--main", main, "--company",
                         "Example", "-o", name, app], env, work)
        check(code == 0 and "packed 5 files" in out, "%s: packed (%s)" % (target, out.strip()))
        code, out = run(["wine", packer, "--list", name], env, work)
        # Named as the target's paths name them.
        shown = "data\\lang\\de.txt" if target == "windows" else "data/lang/de.txt"
        check(code == 0 and "company: Example" in out and shown in out, "%s: --list" % target)
        unpacked = os.path.join(work, name + ".unpacked")
        code, out = run(["wine", packer, "--extract", name, name + ".unpacked"], env, work)
        same = code == 0 and all(
            filecmp.cmp(os.path.join(app, relative), os.path.join(unpacked, relative), False)
            for relative in (main, "data/default-name.txt", "data/lang/de.txt"))
        check(same, "%s: --extract gives back the files (%s)" % (target, out.strip()))
        launcher = os.path.join(work, name)
        if target == "native":
            # Windows file systems keep no permission to run: it is given on arrival.
            os.chmod(launcher, 0o755)
            code, out = run([launcher] + arguments, env, work)
        else:
            code, out = run(["wine", launcher] + arguments, env, work)
        check(code == 0 and greeting in out, "%s: the launcher runs: %r" % (target, out[:60]))

    # Each packer's own digest: CNG's under wine, libmd's natively.
    for tool, prefix in (([packer], ["wine"]), ([native_packer], [])):
        command = prefix + tool + ["--target", "windows", "--main", "hello.dll"]
        code, _ = run(command + ["--write-payload", "payload", windows_app], env, work)
        run(command + ["--cache", "-o", "cached.exe", windows_app], env, work)
        _, listing = run([native_packer, "--list", "cached.exe"], env, work)
        with open(os.path.join(work, "payload"), "rb") as payload:
            key = hashlib.sha256(payload.read()).hexdigest()[:32]
        check(code == 0 and "cache: %s\n" % key in listing,
              "%s: the cache key is the payload's SHA-256 (%s)" % (tool[0], key))

sys.exit(exit_code())
