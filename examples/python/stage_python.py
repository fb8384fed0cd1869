#!/usr/bin/env python3
"""Stages a Python application directory for onefile-pack, from the CPython that
runs this script (Debian's /usr/bin/python3):

    APP_DIR/python_app.so                 the main library (--main)
    APP_DIR/libpython3.11.so.1.0, ...     libpython and the shared libraries it and
                                          the chosen extension modules need
    APP_DIR/lib/python3.11/               the standard library, compiled
    APP_DIR/lib/python3.11/lib-dynload/   the chosen extension modules
    APP_DIR/lib/python3.11/dist-packages/ the third-party packages (--packages,
                                          --site-packages, --installed) and
                                          what they import
    APP_DIR/app/                          the application (--app), compiled

Bytecode is compiled here as unchecked-hash .pyc files: the interpreter then never
compares them with their sources' times (which an unpack does not keep), so it
never recompiles or writes anything where it was unpacked.

Shared libraries that the packer leaves to the user's system stay out; the
others are copied to the top and the libraries that need them get a run path
that leads there ($ORIGIN), set with patchelf.

Last, the staged tree is checked: every module the application needs (see
python_imports.py) must import from it alone, or nothing is staged.
"""
import argparse
import compileall
import fnmatch
import os
import py_compile
import shutil
import subprocess
import site
import sys
import sysconfig
import warnings

from python_imports import ImportWalk

# What onefile-pack leaves to the user's system (`onefile-pack --dry-run` says
# why for each): glibc, the base of every Linux system, the graphics, display and
# session stacks. A copy of one of these would only raise the glibc floor.
SYSTEM_LIBRARIES = (
    "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libmvec.so.1", "libpthread.so.0",
    "libdl.so.2", "librt.so.1", "libanl.so.1", "libresolv.so.2", "libutil.so.1", "libnss_*",
    "libBrokenLocale.so.1", "libc_malloc_debug.so.0", "libthread_db.so.1", "libcidn.so.1",
    "libnsl.so.1", "libgcc_s.so.1", "libstdc++.so.6", "libcrypt.so.1", "libz.so.1",
    "libuuid.so.1", "libcom_err.so.2", "libGL.so.1", "libGLX.so.0", "libGLX_*",
    "libGLdispatch.so.0", "libOpenGL.so.0", "libEGL.so.1", "libEGL_*", "libGLESv1_CM.so.1",
    "libGLESv2.so.2", "libgbm.so.1", "libdrm.so.2", "libdrm_*", "libvulkan.so.1", "libva.so.*",
    "libva-*", "libvdpau.so.1", "libOpenCL.so.1", "libcuda.so.1", "libnvidia-*", "libX*",
    "libxcb*", "libxkbcommon*", "libxshmfence.so.1", "libSM.so.6", "libICE.so.6",
    "libwayland-*", "libdecor-*", "libdbus-1.so.3", "libsystemd.so.0", "libudev.so.1",
    "libasound.so.2", "libjack.so.0", "libusb-1.0.so.0", "libfontconfig.so.1",
    "libfreetype.so.6", "libharfbuzz.so.0", "libexpat.so.1",
)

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
        shipped = [name for name in needed(path)
                   if not any(fnmatch.fnmatchcase(name, p) for p in SYSTEM_LIBRARIES)]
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


# How much of each module's source the walk reads for imports: all of the
# application's own; a package's functions too, where a library imports what it
# needs only when used; of the standard library, what runs at import.
READ_IMPORTS = {"app": "all", "site": "functions", "stdlib": "top", "dynload": "top",
                "builtin": "top"}


def site_folders(given):
    """Where third-party packages are looked for: the folders given, then the
    interpreter's own (its installed set, the user's too where it reads them)."""
    folders = [os.path.abspath(f) for f in given] + site.getsitepackages()
    if site.ENABLE_USER_SITE:
        folders.append(site.getusersitepackages())
    return [f for i, f in enumerate(folders) if os.path.isdir(f) and f not in folders[:i]]


def top_level_names(folder):
    """The modules and packages that a site folder holds at its top."""
    names = set()
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            if "." not in entry and entry != "__pycache__":
                names.add(entry)
        elif entry.endswith(".py") or ".so" in entry:
            names.add(entry.split(".")[0])
    return names


def distributions(folder):
    """Distribution name (lower case, '-' for '_') -> (its metadata folder, the
    top-level names it installs), from the .dist-info and .egg-info in folder."""
    found = {}
    for entry in os.listdir(folder):
        if entry.endswith((".dist-info", ".egg-info")):
            path = os.path.join(folder, entry)
            listing = os.path.join(path, "top_level.txt")
            names = (open(listing).read().split() if os.path.isfile(listing)
                     else [entry.split("-")[0]])
            found[entry.split("-")[0].lower().replace("_", "-")] = (path, names)
    return found


def listed_packages(names, folders, everything_in):
    """The top-level names to ship: each of names, a module or a distribution
    found in folders, and everything the folders of everything_in hold."""
    listed = set()
    for folder in everything_in:
        listed |= top_level_names(folder)
    for name in names:
        tops = [name] if any(name in top_level_names(f) for f in folders) else []
        for folder in folders if not tops else []:
            tops = distributions(folder).get(name.lower().replace("_", "-"), (None, []))[1]
            if tops:
                break
        if not tops:
            sys.exit(f"stage_python: no package {name} in {', '.join(folders) or 'no folder'} "
                     "(give its folder with --site-packages DIR)")
        listed |= set(tops)
    return listed


def app_modules(app):
    """The names of the application's own modules, as sys.path[0] = app/ gives them."""
    names = []
    for folder, _, files in os.walk(app):
        package = os.path.relpath(folder, app).replace(os.sep, ".")
        for name in files:
            if name.endswith(".py"):
                module = name[:-3]
                if package != ".":
                    module = package if module == "__init__" else f"{package}.{module}"
                names.append(module)
    return names


def walk_imports(args, folders, left_out):
    """What the application and the listed packages import, found in the
    standard library, lib-dynload and the site folders, and the names of the
    packages listed. A third-party package goes in if it is listed, or if a
    shipped package imports it; one that only the application itself imports
    must be listed."""
    stdlib = sysconfig.get_paths()["stdlib"]
    places = ([("app", os.path.abspath(args.app)), ("stdlib", stdlib),
               ("dynload", sysconfig.get_config_var("DESTSHARED"))] +
              [("site", f) for f in folders])
    listed = listed_packages(args.packages.split(",") if args.packages else [], folders,
                             [os.path.abspath(f) for f in args.site_packages] +
                             (folders if args.installed else []))

    def follows(found, importer):
        top = found.name.split(".")[0]
        if found.kind == "stdlib":
            return top not in left_out
        if found.kind == "site":
            return top in listed or (importer is not None and importer.kind == "site")
        return True

    # A package that the application imports and a shipped package brought in
    # counts as listed; the walk then runs again with it.
    while True:
        walk = ImportWalk(places, follows, lambda found: READ_IMPORTS[found.kind])
        walk.walk(app_modules(args.app) + sorted(listed))
        shipped = {m.name.split(".")[0] for m in walk.modules.values() if m.kind == "site"}
        more = {found.name.split(".")[0] for found, _, _ in walk.refused} & shipped - listed
        if not more:
            return walk, listed
        listed |= more


def import_faults(walk):
    """Each needed import that the staged tree would not have, as a line; an
    optional one left out is told on standard output."""
    faults, told = [], set()
    # Of a missing module only the application's own import is told here: a
    # package may guard its imports in ways that reading misses (a NameError
    # caught, a module its own importer provides), and the check of the staged
    # tree imports it as it will run.
    for name, importer, needed in walk.missing:
        if needed and name not in told and walk.modules[importer].kind == "app":
            told.add(name)
            faults.append(f"{importer} imports {name}, which {sys.executable} does not have")
    faults += [f"{found.source} cannot be read: {error}" for found, error in walk.unreadable
               if found.kind == "app"]
    for found, importer, needed in walk.refused:
        top = found.name.split(".")[0]
        if (found.name, needed) in told:
            continue
        told.add((found.name, needed))
        if not needed:
            if found.kind == "site":
                print(f"stage_python: left out {top} from {found.folder}, which {importer} "
                      f"imports if it can (--packages {top} ships it)")
        elif found.kind == "stdlib":
            faults.append(f"{importer} imports {found.name}, which is left out of the "
                          "staged standard library")
        else:
            faults.append(f"{importer} imports {found.name}, installed in {found.folder} but "
                          f"not shipped: add it with --packages {top}")
    return faults


def check_staged_imports(app_dir, paths, walk):
    """Imports every needed module of the walk from the staged tree alone, with
    the interpreter that is shipped (its own site folders off); returns the
    lines of those that fail."""
    names = sorted(m.name for m in walk.modules.values()
                   if m.needed and m.kind in ("stdlib", "dynload", "site"))
    program = ("import importlib, sys\n"
               "sys.path[:] = sys.argv[2:]\n"
               "for name in filter(None, sys.argv[1].split(',')):\n"
               "    try:\n"
               "        importlib.import_module(name)\n"
               "    except BaseException as error:\n"
               "        print(f'{name} does not import from the staged tree: "
               "{type(error).__name__}: {error}')\n")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    run = subprocess.run([sys.executable, "-I", "-S", "-B", "-c", program, ",".join(names),
                          *paths], capture_output=True, text=True, env=environment,
                         cwd=app_dir)
    if run.returncode != 0:
        return [f"the import check failed: {run.stderr.strip()}"]
    return run.stdout.splitlines()


def copy_module(found, target_folder):
    """Copies the top-level module or package of found into target_folder."""
    top = found.name.split(".")[0]
    source = os.path.join(found.folder, top)
    if os.path.isdir(source):
        shutil.copytree(source, os.path.join(target_folder, top), dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
    else:
        shutil.copy(found.spec.origin, target_folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--main", required=True, help="the built main library")
    parser.add_argument("--app", required=True, help="the application's package directory")
    parser.add_argument("--modules", default="",
                        help="extension modules of lib-dynload, comma-separated, or 'all'"
                        " (those that the code's imports name are taken anyway)")
    parser.add_argument("--packages", default="",
                        help="third-party packages to ship, comma-separated: module or "
                        "distribution names, found in the --site-packages folders and the "
                        "interpreter's own; what they import comes with them")
    parser.add_argument("--site-packages", action="append", default=[], metavar="DIR",
                        help="ship every package of DIR (made by pip install --target DIR, "
                        "for one), and look there first")
    parser.add_argument("--installed", action="store_true",
                        help="ship every package installed for this interpreter")
    parser.add_argument("--tests", action="store_true", help="keep the test package too")
    parser.add_argument("app_dir")
    args = parser.parse_args()

    for folder in args.site_packages + [args.app]:
        if not os.path.isdir(folder):
            sys.exit(f"stage_python: {folder} is not a folder")
    app_dir = os.path.abspath(args.app_dir)
    left_out = LEFT_OUT if args.tests else LEFT_OUT | {"test"}
    folders = site_folders(args.site_packages)
    walk, listed = walk_imports(args, folders, left_out)
    faults = import_faults(walk)
    if faults:
        sys.exit("stage_python: the application's imports do not resolve:\n  " +
                 "\n  ".join(faults))

    shutil.rmtree(app_dir, ignore_errors=True)
    os.makedirs(app_dir)
    shutil.copy(args.main, app_dir)
    libpython = os.path.join(app_dir, sysconfig.get_config_var("INSTSONAME"))
    shutil.copyfile(os.path.join(sysconfig.get_config_var("LIBDIR"),
                                 sysconfig.get_config_var("INSTSONAME")), libpython)

    stdlib = sysconfig.get_paths()["stdlib"]
    stdlib_copy = os.path.join(app_dir, "lib", os.path.basename(stdlib))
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
        imported = [m.name for m in walk.modules.values() if m.kind == "dynload"]
        chosen = sorted(set(wanted) | set(imported))
    dynload_copy = os.path.join(stdlib_copy, "lib-dynload")
    modules = []
    for module in chosen:
        os.makedirs(dynload_copy, exist_ok=True)
        modules.append(os.path.join(dynload_copy, module + suffix))
        shutil.copyfile(os.path.join(dynload, module + suffix), modules[-1])

    # Where Debian's site module looks below the prefix, which is the unpacked
    # directory; .pth files stay behind, since they run code at every start.
    packages_copy = os.path.join(stdlib_copy, "dist-packages")
    shipped = {}
    for found in walk.modules.values():
        shipped.setdefault((found.folder, found.name.split(".")[0]), found)
    for (folder, top), found in sorted(shipped.items(), key=lambda item: item[0][1]):
        if found.kind != "site":
            continue
        os.makedirs(packages_copy, exist_ok=True)
        copy_module(found, packages_copy)
        owners = [path for path, names in distributions(folder).values() if top in names]
        for path in owners:
            target = os.path.join(packages_copy, os.path.basename(path))
            if os.path.isdir(path):
                shutil.copytree(path, target, dirs_exist_ok=True)
            else:
                shutil.copyfile(path, target)
        if top not in listed:
            print(f"stage_python: brought in {top} from {folder} "
                  f"(imported by {found.importer})")
    extensions = [os.path.join(folder, name) for folder, _, names in os.walk(packages_copy)
                  for name in names if ".so" in name]
    ship_libraries(app_dir, [libpython] + modules + extensions)

    shutil.copytree(args.app, os.path.join(app_dir, "app"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    # Some files of the test packages are meant not to compile, or to warn.
    warnings.simplefilter("ignore", SyntaxWarning)
    for folder in (stdlib_copy, os.path.join(app_dir, "app")):
        compileall.compile_dir(folder, quiet=2, workers=0,
                               invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)

    faults = check_staged_imports(app_dir, [os.path.join(app_dir, "app"), stdlib_copy,
                                            dynload_copy, packages_copy], walk)
    if faults:
        shutil.rmtree(app_dir, ignore_errors=True)
        sys.exit("stage_python: the staged tree lacks what the application needs:\n  " +
                 "\n  ".join(faults))


if __name__ == "__main__":
    main()
