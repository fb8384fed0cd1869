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

Exit 0 on success, 77 (skipped) when the windows tree is not built."""
import os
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
# runtime DLLs.
OUTSIDE_FILES = {
    "CMakeLists.txt":
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(outside CXX)\n"
        "find_package(onefile 0.1 CONFIG REQUIRED)\n"
        "add_library(greetutil SHARED greetutil.cpp)\n"
        "onefile_app_library(greeter greeter.cpp)\n"
        "target_link_libraries(greeter PRIVATE greetutil)\n"
        "add_onefile_launcher(greeter_launcher MAIN greeter OUTPUT_NAME greeter\n"
        "  FILES note.txt skip.tmp PRODUCT Greeter EXCLUDE *.tmp STRICT CONSOLE)\n",
    "greetutil.cpp":
        "#include <string>\n"
        "std::string greeting(const std::string &name) { return \"greeter: hello, \" + name; }\n",
    "greeter.cpp":
        "#include <stdio.h>\n#include <string>\n#include <wchar.h>\n"
        "std::string greeting(const std::string &name);\n"
        "extern \"C\" int run_code(int argc, wchar_t **, const wchar_t *) {\n"
        "    printf(\"%s, %d arguments\\n\", greeting(\"Ada\").c_str(), argc);\n"
        "    return 7;\n}\n",
    "note.txt": "packed beside the library\n",
    "skip.tmp": "left out by EXCLUDE\n",
}


def build_outside(work, prefix, source):
    project = os.path.join(work, "outside")
    os.mkdir(project)
    for name, text in OUTSIDE_FILES.items():
        with open(os.path.join(project, name), "w") as f:
            f.write(text)
    packer = os.path.join(prefix, "bin", "onefile-pack")
    toolchain = os.path.join(prefix, "lib", "cmake", "onefile", "mingw-w64.cmake")
    env = dict(os.environ, WINEDEBUG="-all")
    # The windows tree finds the package through the toolchain file alone.
    cases = [("native", ["-DCMAKE_PREFIX_PATH=" + prefix], "greeter", [],
              ["libgreetutil.so"]),
             ("windows", ["-DCMAKE_TOOLCHAIN_FILE=" + toolchain], "greeter.exe", ["wine"],
              ["libgreetutil.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
               "libwinpthread-1.dll"])]
    for target, settings, name, runner, libraries in cases:
        tree = os.path.join(work, "tree-" + target)
        code, out = run(["cmake", "-S", project, "-B", tree, "-G", "Ninja"] + settings, env)
        check(code == 0, "%s: configured against the moved installation" % target)
        if code != 0:
            print(out)
            continue
        code, out = run(["cmake", "--build", tree, "-v"], env)
        check(code == 0, "%s: built the launcher, --strict finding nothing missing" % target)
        print(out[-3000:])
        for library in libraries:
            check(("added " + library + " from ") in out, "%s: the packer names %s" %
                  (target, library))
        launcher = os.path.join(tree, "launchers", name)
        code, out = run(runner + [launcher, "one", "two"], env, cwd=work)
        check(code == 7 and "greeter: hello, Ada, 3 arguments" in out,
              "%s: the launcher runs: %d %r" % (target, code, out[-300:]))
        code, out = run([packer, "--list", launcher])
        carried = [line.split()[-1] for line in out.splitlines() if line.startswith(" ")]
        check(sorted(carried) == sorted(["greeter" + (".dll" if target == "windows" else ".so"),
                                         "note.txt"] + libraries),
              "%s: it carries the libraries and note.txt, not skip.tmp: %s" % (target, carried))
        check("target: %s (%s" % (target, "PE32+ x86-64, console subsystem" if target == "windows"
                                  else "ELF") in out,
              "%s: CONSOLE reaches the packer: %s" % (target, out.splitlines()[1]))
        cache = open(os.path.join(tree, "CMakeCache.txt")).read()
        package = "onefile_DIR:PATH=" + os.path.join(prefix, "lib", "cmake", "onefile") + "\n"
        check(package in cache, "%s: the package came from the moved installation" % target)
        check(source + "/" not in cache and build not in cache,
              "%s: the project knows nothing of the source and build trees" % target)
    # A native tree told to name its launcher .exe says what CMake can do instead.
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(OUTSIDE_FILES["CMakeLists.txt"].replace("OUTPUT_NAME greeter",
                                                        "OUTPUT_NAME greeter.exe"))
    code, out = run(["cmake", "-S", project, "-B", os.path.join(work, "tree-exe"), "-G", "Ninja",
                     "-DCMAKE_PREFIX_PATH=" + prefix], env)
    said = " ".join(out.split())  # as CMake wraps its lines
    check(code != 0 and "leave .exe out" in said and "MinGW-w64 toolchain file" in said,
          "native: OUTPUT_NAME greeter.exe is refused with advice CMake can follow: %r"
          % out[-400:])


windows_app = os.path.join(windows_build, "apps", "hello")
if not os.path.exists(os.path.join(windows_app, "hello.dll")):
    print("skipped: the windows tree is not built: " + windows_app)
    sys.exit(77)

with tempfile.TemporaryDirectory(prefix="onefile-install-") as work:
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
