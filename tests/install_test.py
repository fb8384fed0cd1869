#!/usr/bin/env python3
"""The packer as a user gets it: installed from the build tree into a temporary
prefix, the prefix moved elsewhere, then used.

  install_test.py pack BUILD WINDOWS_BUILD
      with a PATH that holds no compiler, linker, windres or MinGW tool: packs the
      example application for both targets and runs both launchers (the windows
      one under wine); --list reads both.
  install_test.py package BUILD WINDOWS_BUILD SOURCE
      configures, builds and runs a small CMake project outside the source tree
      that finds the moved installation with find_package(onefile CONFIG).

Exit 0 on success, 77 (skipped) when the windows tree is not built."""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code, run  # noqa: E402

mode, build, windows_build = sys.argv[1:4]


def install(work):
    """Installs into work/stage and moves that to work/moved; returns the latter."""
    stage, moved = os.path.join(work, "stage"), os.path.join(work, "moved")
    code, out = run(["cmake", "--install", build, "--prefix", stage])
    if code != 0:
        sys.exit("cmake --install failed:\n" + out)
    os.rename(stage, moved)
    for top, _, files in os.walk(moved):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                data = f.read()
            for path in (build, stage, os.path.dirname(os.path.dirname(build))):
                check(path.encode() not in data, "%s holds no %s" % (name, path))
    return moved

windows_app = os.path.join(windows_build, "apps", "hello")
if not os.path.exists(os.path.join(windows_app, "hello.dll")):
    print("skipped: the windows tree is not built: " + windows_app)
    sys.exit(77)

with tempfile.TemporaryDirectory(prefix="onefile-install-") as work:
    prefix = install(work)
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
    else:
        source = sys.argv[4]
        project = os.path.join(work, "outside")
        os.mkdir(project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\n"
                    "project(outside CXX)\n"
                    "find_package(onefile 0.1 CONFIG REQUIRED)\n"
                    "onefile_app_library(greeter greeter.cpp)\n"
                    "add_onefile_launcher(greeter_launcher MAIN greeter OUTPUT_NAME greeter\n"
                    "  FILES note.txt PRODUCT Greeter)\n")
        with open(os.path.join(project, "greeter.cpp"), "w") as f:
            f.write('#include <stdio.h>\n#include <wchar.h>\n'
                    'extern "C" __attribute__((visibility("default")))\n'
                    'int run_code(int argc, wchar_t **, const wchar_t *path) {\n'
                    '    printf("greeter: %d arguments, unpacked at %ls\\n", argc, path);\n'
                    '    return 7;\n}\n')
        with open(os.path.join(project, "note.txt"), "w") as f:
            f.write("packed beside the library\n")
        tree = os.path.join(work, "tree")
        code, out = run(["cmake", "-S", project, "-B", tree, "-G", "Ninja",
                         "-DCMAKE_PREFIX_PATH=" + prefix])
        check(code == 0, "configured against the moved installation")
        if code == 0:
            code, out = run(["cmake", "--build", tree])
            check(code == 0, "built the launcher")
            print(out)
            launcher = os.path.join(tree, "launchers", "greeter")
            code, out = run([launcher, "one", "two"])
            check(code == 7 and "greeter: 3 arguments" in out, "the launcher runs: %r" % out)
            code, out = run([packer, "--list", launcher])
            check("note.txt" in out and "product: Greeter" in out, "it carries note.txt")
        cache = open(os.path.join(tree, "CMakeCache.txt")).read()
        package = "onefile_DIR:PATH=" + os.path.join(prefix, "lib", "cmake", "onefile") + "\n"
        check(package in cache, "the package came from the moved installation")
        check(source + "/" not in cache and build not in cache,
              "the project knows nothing of the source and build trees")

sys.exit(exit_code())
