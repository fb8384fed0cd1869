#!/usr/bin/python3
"""Start times of examples/tcl under wine, against the plain Tcl build it packs.

    bench/tcl_start.py [--runs N]

Needs a built out/windows (./scripts/build.sh native windows, with the Tcl that
scripts/setup.sh builds). Times `exit 0` read from a script file by tclsh86.exe
beside tcl86.dll (the plain build), by launchers/tclsh.exe (every start unpacks:
cold), and by launchers/tclsh-cache.exe warm (after one run kept its files) and
cold (its kept copy removed before each start). Rounds alternate between the
contenders; one wineserver stays up throughout. Prints medians with min and max,
in milliseconds.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINDOWS = os.path.join(ROOT, "out", "windows")
TCL = os.environ.get("ONEFILE_TCL_ROOT", "/opt/onefile-deps/tcl-mingw")


def wine_path(variable):
    out = subprocess.run(["wine", "cmd", "/c", "echo", f"%{variable}%"], capture_output=True,
                         text=True, env=ENV).stdout.strip()
    out = subprocess.run(["winepath", "-u", out], capture_output=True, text=True,
                         env=ENV).stdout.strip()
    return out


def timed(command):
    started = time.monotonic()
    run = subprocess.run(command, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = (time.monotonic() - started) * 1000
    if run.returncode != 0:
        sys.exit(f"{command} ended with {run.returncode}")
    return elapsed


ENV = dict(os.environ, WINEDEBUG="-all")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    runs = parser.parse_args().runs
    launchers = os.path.join(WINDOWS, "launchers")
    work = tempfile.mkdtemp(prefix="tcl_start_")
    script = os.path.join(work, "exit.tcl")
    with open(script, "w") as out:
        out.write("exit 0\n")
    # One wineserver for every run, started before the first is timed.
    subprocess.run(["wineserver", "-p"], env=ENV)
    subprocess.run(["wine", "cmd", "/c", "exit"], env=ENV)
    # The launcher's kept copies: {CACHE_DIR}\onefile\{PRODUCT}.
    kept = os.path.join(wine_path("LOCALAPPDATA"), "onefile", "Tclsh")

    def cold_cache():
        shutil.rmtree(kept, ignore_errors=True)
        return timed(["wine", os.path.join(launchers, "tclsh-cache.exe"), script])

    contenders = {
        "tclsh86.exe (plain build)": lambda: timed(["wine", os.path.join(TCL, "bin",
                                                                         "tclsh86.exe"), script]),
        "packed": lambda: timed(["wine", os.path.join(launchers, "tclsh.exe"), script]),
        "packed, --cache, cold": cold_cache,
        "packed, --cache, warm": lambda: timed(["wine", os.path.join(launchers,
                                                                     "tclsh-cache.exe"), script]),
    }
    times = {name: [] for name in contenders}
    for _ in range(runs):
        for name, start in contenders.items():
            times[name].append(start())
    print(f"| start | median ms | min ms | max ms |  ({runs} runs)")
    print("|---|---|---|---|")
    for name, values in times.items():
        print(f"| {name} | {statistics.median(values):.0f} | {min(values):.0f} | "
              f"{max(values):.0f} |")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
