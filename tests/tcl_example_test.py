#!/usr/bin/env python3
"""examples/tcl under wine: a part of Tcl's own test files run by the plain Tcl
build (tclsh86.exe beside tcl86.dll), by the packed launcher and by its --cache
twin; each file's counts (total, passed, skipped, failed) and the names of the
tests that failed must agree, except for the differences listed in KNOWN with
their cause (the README's table).

    tcl_example_test.py TCL_ROOT LAUNCHERS_DIRECTORY [FILE.test ...]

A file whose results differ is run once more by both: a difference that a second
run does not show is a race of the test itself and is reported, not failed.
"""
import concurrent.futures
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The standing set (see the README's table): the environment, encodings, file
# names, the interpreter started again with scripts, standard streams and exit
# codes (main.test), pipes to and from other processes, among them runs started
# after the script changed env(TEMP) and env(TMP) (winPipe.test), and exec with
# its redirections, background processes and exit statuses (exec.test).
FILES = ["env.test", "encoding.test", "fileName.test", "main.test", "winPipe.test", "exec.test"]
# (file, run) -> counts expected where they differ from the plain build's, and why.
KNOWN = {}
TIMEOUT = 900
# Files whose runs share state beyond their own folder run one at a time: winPipe.test
# sets env(TEMP) to c:/ and counts the tcl*.tmp files there, so a second run of it
# at the same moment makes its temporary files look left behind.
ONE_AT_A_TIME = {"winPipe.test": threading.Lock()}
COUNTS = re.compile(r"Total\s+(\d+)\s+Passed\s+(\d+)\s+Skipped\s+(\d+)\s+Failed\s+(\d+)")
FAILED = re.compile(r"^==== (\S+) FAILED$", re.MULTILINE)


def run_file(executable, test_file, work):
    """What one run of test_file gives: its counts and the names of the tests that
    failed (None where it gave no counts), with its output."""
    with ONE_AT_A_TIME.get(os.path.basename(test_file), contextlib.nullcontext()):
        return run_file_alone(executable, test_file, work)


def run_file_alone(executable, test_file, work):
    folder = tempfile.mkdtemp(dir=work)
    env = dict(os.environ, WINEDEBUG="-all")
    try:
        result = subprocess.run(["wine", executable, test_file], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TIMEOUT)
        out = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as expired:
        out = f"timed out after {expired.timeout} s"
    found = COUNTS.findall(out)
    shutil.rmtree(folder, ignore_errors=True)
    if not found:
        return None, out
    return (tuple(int(n) for n in found[-1]), frozenset(FAILED.findall(out))), out


def counts_of(outcome):
    return outcome[0] if outcome else None


def describe(outcome, expected):
    """A run's outcome against the plain build's: counts, and failed tests only one has."""
    text = f"{counts_of(outcome)} against the plain build's {counts_of(expected)}"
    if outcome and expected and outcome[1] != expected[1]:
        text += (f", failed only here: {sorted(outcome[1] - expected[1])}"
                 f", only there: {sorted(expected[1] - outcome[1])}")
    return text


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tcl_root, launchers = sys.argv[1:3]
    files = sys.argv[3:] or FILES
    plain = os.path.join(tcl_root, "bin", "tclsh86.exe")
    tests = os.path.join(tcl_root, "tests")
    if not os.path.exists(plain) or not os.path.exists(os.path.join(launchers, "tclsh.exe")):
        # scripts/setup.sh builds that Tcl and the windows tree packs it: a missing
        # one is a broken set-up, not a reason to pass.
        print(f"no Tcl build in {tcl_root} (scripts/setup.sh) or no tclsh.exe in {launchers}")
        return 1
    work = tempfile.mkdtemp(prefix="tcl_example_")
    # Tcl's pipe tests look for cat32.exe beside the interpreter.
    runs = {"plain": plain}
    for name in ("tclsh.exe", "tclsh-cache.exe"):
        runs[name] = os.path.join(work, name)
        shutil.copy(os.path.join(launchers, name), runs[name])
    shutil.copy(os.path.join(tcl_root, "bin", "cat32.exe"), work)

    started = time.monotonic()
    jobs = [(test_file, run) for test_file in files for run in runs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        results = dict(zip(jobs, pool.map(
            lambda job: run_file(runs[job[1]], os.path.join(tests, job[0]), work), jobs)))

    failures = []
    print(f"{'file':<16} " + " ".join(f"{run:>22}" for run in runs))
    for test_file in files:
        row = [counts_of(results[(test_file, run)][0]) for run in runs]
        print(f"{test_file:<16} " + " ".join(f"{str(c):>22}" for c in row))
    for test_file in files:
        expected, out = results[(test_file, "plain")]
        if expected is None:
            print(f"{test_file}: the plain build gave no counts; once more:\n{out[-2000:]}")
            expected, out = run_file(plain, os.path.join(tests, test_file), work)
        if expected is None:
            failures.append(f"{test_file}: the plain build gave no counts twice:\n{out[-2000:]}")
            continue
        for run in list(runs)[1:]:
            outcome, out = results[(test_file, run)]
            if (test_file, run) in KNOWN:
                if counts_of(outcome) != KNOWN[(test_file, run)][0]:
                    failures.append(f"{test_file} by {run}: {counts_of(outcome)}, listed as "
                                    f"{KNOWN[(test_file, run)][0]}")
                continue
            if outcome == expected:
                continue
            again, _ = run_file(plain, os.path.join(tests, test_file), work)
            outcome_again, out_again = run_file(runs[run], os.path.join(tests, test_file), work)
            if again is not None and again == outcome_again:
                print(f"race: {test_file} by {run}: {describe(outcome, expected)}, then the "
                      f"same as the plain build's {counts_of(again)}")
                continue
            failures.append(f"{test_file} by {run}: {describe(outcome, expected)}; again: "
                            f"{describe(outcome_again, again)}:\n"
                            + "\n".join(line for line in out_again.splitlines()
                                        if line.startswith("==== ") or "Error" in line))
    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(files)} files, 3 runs each, {time.monotonic() - started:.0f} s")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
