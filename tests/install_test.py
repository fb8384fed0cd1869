#!/usr/bin/env python3
"""The packer as a user gets it: installed from the build tree into a temporary
prefix, the prefix moved elsewhere, then used.

  install_test.py pack BUILD WINDOWS_BUILD
      with a PATH that holds no compiler, linker, windres or MinGW tool: packs the
      example application for both targets and runs both launchers (the windows
      one under wine); --list reads both.
  install_test.py package BUILD WINDOWS_BUILD SOURCE
      both trees installed into one prefix: a CMake project outside the source
      tree, with a shared library of its own besides the main one, finds the moved
      installation with find_package(onefile CONFIG) and is built, packed and run
      natively and, with the package's toolchain file, for windows under wine,
      where it needs the MinGW-w64 runtime DLLs too; nothing is staged by hand.
      The project also links two prebuilt libraries from outside it, as vendors
      ship them: one found with find_library and linked by its full path, one by
      a link folder and its name; a windows vendor's DLLs lie in bin/ beside the
      import libraries' lib/. The windows tree finds no header of the building
      machine.

  install_test.py deb BUILD WINDOWS_BUILD SOURCE
      the .deb that cpack makes: its Depends names the glibc that its binaries'
      version needs ask for, no newer; installed under /usr (in a private mount
      namespace, over an overlay of /usr), a windows tree of the project above
      made with the installed toolchain file finds no header or library of the
      building machine and its launcher runs under wine.

Exit 0 on success, 77 (skipped) when the windows tree is not built."""
import glob
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code, run  # noqa: E402

mode, build, windows_build = sys.argv[1:4]


def install(work, trees):
    """Installs the trees into work/stage and moves that to work/moved; returns the latter."""
    stage, moved = os.path.join(work, "stage"), os.path.join(work, "moved")
    for tree in trees:
        code, out = run(["cmake", "--install", tree, "--prefix", stage])
        if code != 0:
            sys.exit("cmake --install failed:\n" + out)
    os.rename(stage, moved)
    for top, _, files in os.walk(moved):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                data = f.read()
            for path in (build, windows_build, stage, os.path.dirname(os.path.dirname(build))):
                check(path.encode() not in data, "%s holds no %s" % (name, path))
    return moved

# An application as a user writes one: the main library, marked by nothing but
# extern "C", and a shared library of its own that it links, which exports by
# default on both systems; C++ strings, so a windows build imports the MinGW-w64
# runtime DLLs. Two vendors' libraries besides, and a header of the building
# machine (zstd.h) that a windows tree must not find.
OUTSIDE_FILES = {
    "CMakeLists.txt":
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(outside CXX)\n"
        "find_package(onefile 0.1 CONFIG REQUIRED)\n"
        "find_library(VENDOR_LIB vendor PATHS ${VENDOR_DIR}/lib REQUIRED)\n"
        "find_path(HOST_HEADER zstd.h)\n"
        "message(STATUS \"host header: ${HOST_HEADER}\")\n"
        "add_library(greetutil SHARED greetutil.cpp)\n"
        "onefile_app_library(greeter greeter.cpp)\n"
        "target_link_libraries(greeter PRIVATE greetutil ${VENDOR_LIB} partner)\n"
        "target_link_directories(greeter PRIVATE ${PARTNER_DIR}/lib)\n"
        "add_onefile_launcher(greeter_launcher MAIN greeter OUTPUT_NAME greeter\n"
        "  FILES note.txt skip.tmp PRODUCT Greeter EXCLUDE *.tmp STRICT CONSOLE\n"
        "  FRAME_SIZE 1M THREADS 1 NO_PROGRESS LIBRARY_PATH extra\n"
        "  PACKER_OPTIONS --company \"Outside Company\")\n",
    "greetutil.cpp":
        "#include <string>\n"
        "std::string greeting(const std::string &name) { return \"greeter: hello, \" + name; }\n",
    "greeter.cpp":
        "#include <stdio.h>\n#include <string>\n#include <wchar.h>\n"
        "std::string greeting(const std::string &name);\n"
        "extern \"C\" const char *vendor_word(void);\n"
        "extern \"C\" const char *partner_word(void);\n"
        "extern \"C\" int run_code(int argc, wchar_t **, const wchar_t *) {\n"
        "    printf(\"%s, %d arguments, %s %s\\n\", greeting(\"Ada\").c_str(), argc,\n"
        "           vendor_word(), partner_word());\n"
        "    return 7;\n}\n",
    "note.txt": "packed beside the library\n",
    "skip.tmp": "left out by EXCLUDE\n",
}


def vendor_library(work, target, name):
    """A vendor's prebuilt library of one C function, name_word, in work/target-name:
    lib/libNAME.so (soname libNAME.so.1) natively; bin/NAME.dll with its import
    library lib/libNAME.dll.a for windows. Returns the folder."""
    folder = os.path.join(work, "%s-%s" % (target, name))
    for sub in ("lib", "bin"):
        os.makedirs(os.path.join(folder, sub))
    source = os.path.join(folder, name + ".c")
    with open(source, "w") as f:
        f.write("const char *%s_word(void) { return \"%s word\"; }\n" % (name, name))
    if target == "native":
        library = os.path.join(folder, "lib", "lib%s.so.1" % name)
        command = ["cc", "-shared", "-fPIC", "-Wl,-soname,lib%s.so.1" % name, "-o", library,
                   source]
    else:
        command = ["x86_64-w64-mingw32-gcc-posix", "-shared", "-o",
                   os.path.join(folder, "bin", name + ".dll"),
                   "-Wl,--out-implib," + os.path.join(folder, "lib", "lib%s.dll.a" % name), source]
    code, out = run(command)
    check(code == 0, "%s: the vendor library %s is built%s" % (target, name,
                                                               ": " + out if code else ""))
    if target == "native":
        os.symlink(os.path.basename(library), os.path.join(folder, "lib", "lib%s.so" % name))
    return folder


def build_outside(work, prefix, source, targets=("native", "windows")):
    project = os.path.join(work, "outside")
    os.makedirs(os.path.join(project, "extra"))
    for name, text in OUTSIDE_FILES.items():
        with open(os.path.join(project, name), "w") as f:
            f.write(text)
    packer = os.path.join(prefix, "bin", "onefile-pack")
    toolchain = os.path.join(prefix, "lib", "cmake", "onefile", "mingw-w64.cmake")
    env = dict(os.environ, WINEDEBUG="-all")
    # The windows tree finds the package through the toolchain file alone.
    cases = [("native", ["-DCMAKE_PREFIX_PATH=" + prefix], "greeter", [],
              ["libgreetutil.so", "libvendor.so.1", "libpartner.so.1"]),
             ("windows", ["-DCMAKE_TOOLCHAIN_FILE=" + toolchain], "greeter.exe", ["wine"],
              ["libgreetutil.dll", "vendor.dll", "partner.dll", "libstdc++-6.dll",
               "libgcc_s_seh-1.dll", "libwinpthread-1.dll"])]
    vendors = {}
    for target, settings, name, runner, libraries in cases:
        if target not in targets:
            continue
        vendor, partner = vendors[target] = [vendor_library(work, target, n)
                                             for n in ("vendor", "partner")]
        settings = settings + ["-DVENDOR_DIR=" + vendor, "-DPARTNER_DIR=" + partner]
        if target == "windows":  # where a windows vendor's files are, as for any package
            settings.append("-DCMAKE_FIND_ROOT_PATH=%s;%s" % (vendor, partner))
        tree = os.path.join(work, "tree-" + target)
        code, out = run(["cmake", "-S", project, "-B", tree, "-G", "Ninja"] + settings, env)
        check(code == 0, "%s: configured against the moved installation" % target)
        if code != 0:
            print(out)
            continue
        header = "host header: " + ("HOST_HEADER-NOTFOUND" if target == "windows" else "/usr/")
        check(header in out, "%s: %s" % (target, next(
            (line for line in out.splitlines() if "host header" in line), "no header line")))
        code, out = run(["cmake", "--build", tree, "-v"], env)
        check(code == 0, "%s: built the launcher, --strict finding nothing missing" % target)
        print(out[-3000:])
        extra = os.path.join(project, "extra")
        for option in ["--frame-size 1M", "--threads 1", "--no-progress",
                       "--library-path " + extra, "--company \"Outside Company\""]:
            check(option in out, "%s: the packer is given %s" % (target, option))
        for library in libraries:
            check(("added " + library + " from ") in out, "%s: the packer names %s" %
                  (target, library))
        launcher = os.path.join(tree, "launchers", name)
        code, out = run(runner + [launcher, "one", "two"], env, cwd=work)
        check(code == 7 and "greeter: hello, Ada, 3 arguments, vendor word partner word" in out,
              "%s: the launcher runs: %d %r" % (target, code, out[-300:]))
        code, out = run([packer, "--list", launcher])
        carried = [line.split()[-1] for line in out.splitlines() if line.startswith(" ")]
        check(sorted(carried) == sorted(["greeter" + (".dll" if target == "windows" else ".so"),
                                         "note.txt"] + libraries),
              "%s: it carries the libraries and note.txt, not skip.tmp: %s" % (target, carried))
        check("target: %s (%s" % (target, "PE32+ x86-64, console subsystem" if target == "windows"
                                  else "ELF") in out,
              "%s: CONSOLE reaches the packer: %s" % (target, out.splitlines()[1]))
        check("company: Outside Company" in out, "%s: PACKER_OPTIONS reach the packer" % target)
        cache = open(os.path.join(tree, "CMakeCache.txt")).read()
        package = "onefile_DIR:PATH=" + os.path.join(prefix, "lib", "cmake", "onefile") + "\n"
        check(package in cache, "%s: the package came from the moved installation" % target)
        check(source + "/" not in cache and build not in cache,
              "%s: the project knows nothing of the source and build trees" % target)
    if "native" not in targets:
        return
    # A native tree told to name its launcher .exe says what CMake can do instead.
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(OUTSIDE_FILES["CMakeLists.txt"].replace("OUTPUT_NAME greeter",
                                                        "OUTPUT_NAME greeter.exe"))
    code, out = run(["cmake", "-S", project, "-B", os.path.join(work, "tree-exe"), "-G", "Ninja",
                     "-DCMAKE_PREFIX_PATH=" + prefix, "-DVENDOR_DIR=" + vendors["native"][0],
                     "-DPARTNER_DIR=" + vendors["native"][1]], env)
    said = " ".join(out.split())  # as CMake wraps its lines
    check(code != 0 and "leave .exe out" in said and "MinGW-w64 toolchain file" in said,
          "native: OUTPUT_NAME greeter.exe is refused with advice CMake can follow: %r"
          % out[-400:])


windows_app = os.path.join(windows_build, "apps", "hello")
if not os.path.exists(os.path.join(windows_app, "hello.dll")):
    print("skipped: the windows tree is not built: " + windows_app)
    sys.exit(77)

def newest_version(binary, prefix):
    """The newest of the version names beginning with prefix that binary needs."""
    code, out = run(["readelf", "--version-info", "--wide", binary])
    names = re.findall(r"Name: %s([0-9.]+)" % prefix, out.split("Version needs", 1)[-1])
    return max(names, key=lambda name: [int(part) for part in name.split(".")], default=None)


def deb_package(work):
    """Makes the .deb, checks its Depends against its binaries; returns its path."""
    code, out = run(["cpack", "-G", "DEB", "-B", os.path.join(work, "cpack")], cwd=build)
    debs = glob.glob(os.path.join(work, "cpack", "*.deb"))
    check(code == 0 and len(debs) == 1, "cpack made a .deb" + (": " + out[-500:] if code else ""))
    code, depends = run(["dpkg-deb", "-f", debs[0], "Depends"])
    contents = os.path.join(work, "contents")
    run(["dpkg-deb", "-x", debs[0], contents])
    needed = [newest_version(os.path.join(contents, "usr", path), "GLIBC_")
              for path in ("bin/onefile-pack", "lib/onefile/launcher-native")]
    newest = max(needed, key=lambda name: [int(part) for part in name.split(".")])
    floor = re.search(r"libc6 \(>= ([0-9.]+)\)", depends)
    check(floor is not None and floor.group(1) == newest,
          "Depends: %s; the binaries need glibc %s" % (depends.strip(), " and ".join(needed)))
    check(floor is not None and [int(p) for p in floor.group(1).split(".")] <= [2, 31],
          "the package installs with Debian 11's glibc 2.31")
    return debs[0]


def outside_under_usr(work, deb):
    """In a private mount namespace: /usr overlaid, the .deb's files put in it, the
    windows tree built with the toolchain file from /usr."""
    for sub in ("upper", "scratch"):
        os.mkdir(os.path.join(work, sub))
    code, out = run(["mount", "-t", "overlay", "overlay", "-o",
                     "lowerdir=/usr,upperdir=%s/upper,workdir=%s/scratch" % (work, work), "/usr"])
    check(code == 0, "/usr overlaid" + (": " + out if code else ""))
    code, out = run(["dpkg-deb", "-x", deb, "/"])
    check(code == 0 and os.path.exists("/usr/lib/cmake/onefile/mingw-w64.cmake"),
          "the .deb's files under /usr")
    build_outside(work, "/usr", sys.argv[4], ("windows",))


if mode == "usr-inside":  # deb mode's second half, in its mount namespace
    outside_under_usr(sys.argv[5], sys.argv[6])
    sys.exit(exit_code())

with tempfile.TemporaryDirectory(prefix="onefile-install-") as work:
    if mode == "deb":
        deb = deb_package(work)
        code, out = run(["unshare", "--mount", "--propagation", "private", sys.executable,
                         os.path.abspath(__file__), "usr-inside", build, windows_build,
                         sys.argv[4], work, deb])
        print(out)
        if "cannot change root filesystem propagation" in out:
            print("no private mount namespace here (a chroot): /usr left alone")
        else:
            check(code == 0, "the windows tree against the package under /usr")
        sys.exit(exit_code())
    prefix = install(work, [build] if mode == "pack" else [build, windows_build])
    packer = os.path.join(prefix, "bin", "onefile-pack")
    if mode == "pack":
        # Only what running the launchers needs: wine and the shell its script uses.
        tools = os.path.join(work, "tools")
        os.mkdir(tools)
        for tool in ("wine", "wineserver", "sh"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        env = dict(os.environ, PATH=tools, WINEDEBUG="-all")
        for tool in ("cc", "gcc", "c++", "g++", "clang", "ld", "ld.bfd", "as", "windres",
                     "x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-windres"):
            check(shutil.which(tool, path=tools) is None, "no %s on PATH" % tool)
        cases = [("native", os.path.join(build, "apps", "hello"), "hello.so", "hello", [],
                  ["Ada", "fr"], "Bonjour, Ada!"),
                 ("windows", windows_app, "hello.dll", "hello.exe", ["wine"],
                  ["Ada", "de"], "Ada!")]
        for target, app, main, name, runner, arguments, greeting in cases:
            out_file = os.path.join(work, name)
            code, out = run([packer, "--target", target, "--main", main, "--company", "Example",
                             "-o", out_file, app], env)
            check(code == 0, "%s: packed with the moved installation (%s)" % (target, out.strip()))
            code, out = run(runner + [out_file] + arguments, env, cwd=work)
            check(code == 0 and greeting in out, "%s: the launcher runs: %r" % (target, out[:80]))
            code, out = run([packer, "--list", out_file], env)
            check(code == 0 and "company: Example" in out and main in out,
                  "%s: --list reads it" % target)
        # Without /proc (a chroot without it), started by its absolute path from
        # another folder: it still finds its launchers beside itself.
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        masked = ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /proc && exec "$@"', empty]
        if os.geteuid() != 0 or run(masked + ["true"])[0] != 0:
            print("skipped the run without /proc: it needs root and util-linux's unshare")
        else:
            out_file = os.path.join(work, "hello-without-proc")
            code, out = run(masked + [packer, "--main", "hello.so", "-o", out_file,
                                      os.path.join(build, "apps", "hello")], cwd=tools)
            check(code == 0, "without /proc: packed with the moved installation (%s)"
                  % out.strip())
            code, out = run(masked + [out_file, "Ada", "fr"], cwd=work)
            check(code == 0 and "Bonjour, Ada!" in out,
                  "without /proc: the launcher runs: %r" % out[:200])
    else:
        build_outside(work, prefix, sys.argv[4])

sys.exit(exit_code())
