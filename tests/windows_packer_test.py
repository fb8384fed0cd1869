#!/usr/bin/env python3
"""onefile-pack.exe, the windows build of the packer, run under wine: it packs
the example application for both targets, lists and unpacks what it made, and
both launchers run (the windows one under wine).

  windows_packer_test.py PACKER_EXE NATIVE_APP_DIR WINDOWS_APP_DIR"""
import filecmp
import os
import subprocess
import sys
import tempfile

packer, native_app, windows_app = sys.argv[1:4]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(argv, cwd):
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=dict(os.environ, WINEDEBUG="-all"))
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", "")


if not os.path.exists(packer) or not os.path.exists(os.path.join(windows_app, "hello.dll")):
    print("skipped: the windows tree is not built")
    sys.exit(77)

with tempfile.TemporaryDirectory(prefix="onefile-windows-packer-") as work:
    cases = [("native", native_app, "hello.so", "hello", ["Ada", "fr"], "Bonjour, Ada!"),
             ("windows", windows_app, "hello.dll", "hello.exe", ["Ada", "de"], "Ada!")]
    for target, app, main, name, arguments, greeting in cases:
        code, out = run(["wine", packer, "--target", target, "--main", main, "--company",
                         "Example", "-o", name, app], work)
        check(code == 0 and "packed 5 files" in out, "%s: packed (%s)" % (target, out.strip()))
        code, out = run(["wine", packer, "--list", name], work)
        check(code == 0 and "company: Example" in out and "data\\lang\\de.txt" in out,
              "%s: --list" % target)
        unpacked = os.path.join(work, name + ".unpacked")
        code, out = run(["wine", packer, "--extract", name, name + ".unpacked"], work)
        same = code == 0 and all(
            filecmp.cmp(os.path.join(app, relative), os.path.join(unpacked, relative), False)
            for relative in (main, "data/default-name.txt", "data/lang/de.txt"))
        check(same, "%s: --extract gives back the files (%s)" % (target, out.strip()))
        launcher = os.path.join(work, name)
        if target == "native":
            # Windows file systems keep no permission to run: it is given on arrival.
            os.chmod(launcher, 0o755)
            code, out = run([launcher] + arguments, work)
        else:
            code, out = run(["wine", launcher] + arguments, work)
        check(code == 0 and greeting in out, "%s: the launcher runs: %r" % (target, out[:60]))

sys.exit(1 if failures else 0)
