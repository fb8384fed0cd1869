#!/usr/bin/env python3
"""Stages a Python application directory for onefile-pack, from the CPython that
runs this script (Debian's /usr/bin/python3):

    APP_DIR/python_app.so                 the main library (--main)
    APP_DIR/libpython3.11.so.1.0, ...     libpython and the shared libraries it and
                                          the chosen extension modules need
    APP_DIR/lib/python3.11/               the standard library, compiled
    APP_DIR/lib/python3.11/lib-dynload/   the chosen extension modules
    APP_DIR/app/                          the application (--app), compiled

Bytecode is compiled here as unchecked-hash .pyc files: the interpreter then never
compares them with their sources' times (which an unpack does not keep), so it
never recompiles or writes anything where it was unpacked.

Shared libraries that glibc or every Linux system provides stay out; the others
are copied to the top and the libraries that need them get a run path that
leads there ($ORIGIN), set with patchelf.
"""
import argparse
import compileall
import os
import py_compile
import shutil
import subprocess
import sys
import sysconfig
import warnings

# What the packer counts as part of every Linux system: these are never copied.
SYSTEM_LIBRARIES = {
    "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
    "librt.so.1", "libresolv.so.2", "libutil.so.1", "libanl.so.1", "libcrypt.so.1",
    "libgcc_s.so.1", "libstdc++.so.6", "libz.so.1",
}

# Parts of the standard library that an application never imports: the IDE, the
# Tk bindings without Tk, demos, the static library to link against. The test
# package comes only with --tests.
LEFT_OUT = {"idlelib", "tkinter", "turtledemo", "__pycache__", "site-packages",
            "dist-packages", "lib-dynload", sysconfig.get_config_var("LIBPL") and
            os.path.basename(sysconfig.get_config_var("LIBPL"))}


def library_paths():
    """soname -> path of the x86-64 libraries the system's loader knows."""
    paths = {}
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True,
                               check=True).stdout.splitlines()[1:]:
        name, _, path = line.strip().partition(" => ")
        soname = name.split(" ", 1)[0]
        if "x86-64" in name and soname not in paths:
            paths[soname] = path
    return paths


def needed(path):
    return subprocess.run(["patchelf", "--print-needed", path], capture_output=True,
                          text=True, check=True).stdout.split()


def ship_libraries(app_dir, elf_files):
    """Copies what elf_files need, transitively, to app_dir; sets run paths."""
    known = library_paths()
    pending = list(elf_files)
    while pending:
        path = pending.pop()
        shipped = [name for name in needed(path) if name not in SYSTEM_LIBRARIES]
        for name in shipped:
            target = os.path.join(app_dir, name)
            if not os.path.exists(target):
                if name not in known:
                    sys.exit(f"stage_python: {path} needs {name}, which is not installed")
                shutil.copyfile(known[name], target)
                os.chmod(target, 0o755)
                pending.append(target)
        if shipped:
            up = os.path.relpath(app_dir, os.path.dirname(path))
            run_path = "$ORIGIN" if up == "." else "$ORIGIN/" + up
            subprocess.run(["patchelf", "--set-rpath", run_path, path], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--main", required=True, help="the built main library")
    parser.add_argument("--app", required=True, help="the application's package directory")
    parser.add_argument("--modules", default="",
                        help="extension modules of lib-dynload, comma-separated, or 'all'")
    parser.add_argument("--tests", action="store_true", help="keep the test package too")
    parser.add_argument("app_dir")
    args = parser.parse_args()

    app_dir = os.path.abspath(args.app_dir)
    shutil.rmtree(app_dir, ignore_errors=True)
    os.makedirs(app_dir)
    shutil.copy(args.main, app_dir)
    libpython = os.path.join(app_dir, sysconfig.get_config_var("INSTSONAME"))
    shutil.copyfile(os.path.join(sysconfig.get_config_var("LIBDIR"),
                                 sysconfig.get_config_var("INSTSONAME")), libpython)

    stdlib = sysconfig.get_paths()["stdlib"]
    stdlib_copy = os.path.join(app_dir, "lib", os.path.basename(stdlib))
    left_out = LEFT_OUT if args.tests else LEFT_OUT | {"test"}
    shutil.copytree(stdlib, stdlib_copy,
                    ignore=lambda folder, names: [n for n in names if n in left_out])

    dynload = sysconfig.get_config_var("DESTSHARED")
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    chosen = sorted(n[:-len(suffix)] for n in os.listdir(dynload) if n.endswith(suffix))
    if args.modules != "all":
        wanted = [m for m in args.modules.split(",") if m]
        missing = sorted(set(wanted) - set(chosen))
        if missing:
            sys.exit(f"stage_python: no such extension module in {dynload}: {', '.join(missing)}")
        chosen = wanted
    dynload_copy = os.path.join(stdlib_copy, "lib-dynload")
    modules = []
    for module in chosen:
        os.makedirs(dynload_copy, exist_ok=True)
        modules.append(os.path.join(dynload_copy, module + suffix))
        shutil.copyfile(os.path.join(dynload, module + suffix), modules[-1])
    ship_libraries(app_dir, [libpython] + modules)

    shutil.copytree(args.app, os.path.join(app_dir, "app"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    # Some files of the test packages are meant not to compile, or to warn.
    warnings.simplefilter("ignore", SyntaxWarning)
    for folder in (stdlib_copy, os.path.join(app_dir, "app")):
        compileall.compile_dir(folder, quiet=2, workers=0,
                               invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)


if __name__ == "__main__":
    main()
