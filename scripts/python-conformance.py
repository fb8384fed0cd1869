#!/usr/bin/python3
"""CPython's own regression tests, run through the packed interpreter of
examples/python and through the system interpreter, side by side.

    scripts/python-conformance.py [--cache] [--jobs N] [MODULE ...]

Needs a built out/native (./scripts/build.sh native) and Debian's test package
(apt-get install libpython3.11-testsuite). Stages the whole standard library with
every extension module of lib-dynload and the test package beside the example's
main library, packs it (with --cache when asked) and runs each module as
`LAUNCHER -m test -W --junit-xml FILE MODULE` and `python3 -m test ...` alike. Prints
a table per module, then every test that fails only one way.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "out", "native")
SYSTEM_PYTHON = "/usr/bin/python3"
# Both interpreters as a user starts them: no PYTHON* settings of this shell.
ENVIRONMENT = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}

# "FAIL: test_x (test.test_m.Case.test_x) (LC_ALL='C')": unittest's header of a
# failure (-W shows a failed module's output), the one place where a failed
# subTest is named.
FAILURE_HEADER = re.compile(r"^(?:FAIL|ERROR): \S+ \(([\w.]+)\)", re.MULTILINE)

# Modules that exercise what a launcher can change: processes, signals,
# descriptors, paths, the interpreter's start and its imports.
MODULES = """test_atexit test_cmd_line test_cmd_line_script test_compileall test_ctypes
test_faulthandler test_hashlib test_importlib test_io test_json test_linecache test_locale
test_multiprocessing_spawn test_os test_pathlib test_platform test_posix test_pty
test_py_compile test_runpy test_select test_shutil test_signal test_site test_sqlite3
test_subprocess test_sys test_sysconfig test_tempfile test_threading test_traceback
test_utf8_mode test_zipimport""".split()


def stage_and_pack(cache):
    main_library = os.path.join(NATIVE, "examples", "python", "python_app.so")
    if not os.path.exists(main_library):
        sys.exit(f"no {main_library}: build out/native first (scripts/build.sh native)")
    if not os.path.isdir("/usr/lib/python3.11/test/libregrtest"):
        sys.exit("no CPython test package: apt-get install libpython3.11-testsuite")
    app_dir = os.path.join(NATIVE, "apps", "python_conformance")
    launcher = os.path.join(NATIVE, "launchers", "python_conformance" + ("_cache" if cache else ""))
    subprocess.run([SYSTEM_PYTHON, os.path.join(ROOT, "examples", "python", "stage_python.py"),
                    "--main", main_library, "--app", os.path.join(ROOT, "examples", "python", "app"),
                    "--modules", "all", "--packages", "yaml,requests", "--tests", app_dir],
                   check=True)
    subprocess.run([os.path.join(NATIVE, "bin", "onefile-pack"), "-q", "--strict",
                    *(["--cache"] if cache else []), "--main", "python_app.so", "-o", launcher,
                    app_dir], check=True)
    return launcher


def run_module(interpreter, module, work):
    """{test id: "pass" | "fail" | "skip"}, or a string saying how the run ended."""
    report = os.path.join(work, f"{module}.{os.path.basename(interpreter)}.xml")
    with tempfile.TemporaryDirectory(dir=work) as cwd:
        run = subprocess.run([interpreter, "-m", "test", "-W", "--timeout", "900", "--junit-xml",
                              report, module], cwd=cwd, env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not os.path.exists(report):
        return f"no report, exit code {run.returncode}: {run.stdout.strip().splitlines()[-1:]}"
    results = {}
    for case in ElementTree.parse(report).iter("testcase"):
        test = ".".join(part for part in (case.get("classname"), case.get("name")) if part)
        if not test:
            continue  # what regrtest writes for a failed subTest; its header below names it
        if case.find("failure") is not None or case.find("error") is not None:
            results[test] = "fail"
        elif case.find("skipped") is not None or case.get("status") == "skipped":
            results[test] = "skip"
        else:
            results[test] = "pass"
    for header in FAILURE_HEADER.finditer(run.stdout):
        results[header.group(1)] = "fail"
    return results


def counts(results):
    if isinstance(results, str):
        return "crashed"
    values = list(results.values())
    return f"{values.count('pass')} / {values.count('fail')} / {values.count('skip')}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cache", action="store_true", help="pack the launcher with --cache")
    parser.add_argument("--jobs", type=int, default=2, help="test runs at once (default 2)")
    parser.add_argument("modules", nargs="*", default=MODULES)
    args = parser.parse_args()
    launcher = stage_and_pack(args.cache)
    work = tempfile.mkdtemp(prefix="python_conformance_")
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        runs = {(interpreter, module): pool.submit(run_module, interpreter, module, work)
                for module in args.modules for interpreter in (launcher, SYSTEM_PYTHON)}
        results = {key: future.result() for key, future in runs.items()}

    mode = "packed --cache" if args.cache else "packed"
    print(f"| module | {mode}: passed / failed / skipped | system | same |")
    print("|---|---|---|---|")
    differences = []
    totals = {launcher: [0, 0], SYSTEM_PYTHON: [0, 0]}
    for module in args.modules:
        packed, system = results[launcher, module], results[SYSTEM_PYTHON, module]
        same = packed == system
        print(f"| {module} | {counts(packed)} | {counts(system)} | {'yes' if same else 'no'} |")
        for interpreter, result in ((launcher, packed), (SYSTEM_PYTHON, system)):
            if isinstance(result, dict):
                totals[interpreter][0] += list(result.values()).count("pass")
                totals[interpreter][1] += list(result.values()).count("fail")
        if same:
            continue
        if isinstance(packed, str) or isinstance(system, str):
            differences.append(f"{module}: packed: {counts(packed)} {packed if isinstance(packed, str) else ''}; "
                               f"system: {counts(system)} {system if isinstance(system, str) else ''}")
            continue
        for test in sorted(set(packed) | set(system)):
            if packed.get(test) != system.get(test):
                differences.append(f"{module}: {test}: packed {packed.get(test, 'absent')}, "
                                   f"system {system.get(test, 'absent')}")
    print(f"\ntotals: packed {totals[launcher][0]} passed / {totals[launcher][1]} failed, "
          f"system {totals[SYSTEM_PYTHON][0]} passed / {totals[SYSTEM_PYTHON][1]} failed "
          f"({time.monotonic() - started:.0f} s)")
    print("\ndifferences:" if differences else "\nno differences")
    for line in differences:
        print("  " + line)
    print(f"\nreports: {work}")


if __name__ == "__main__":
    main()
