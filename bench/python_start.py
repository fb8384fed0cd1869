#!/usr/bin/python3
"""Start times of examples/python packed, against the system interpreter.

    bench/python_start.py [--runs N]

Needs a built out/native (./scripts/build.sh native: it stages and packs the
example). Packs two variants of the staged application, with and without
--cache: as staged (unchecked-hash .pyc beside every source) and sources only
(no .pyc at all, so the interpreter compiles what it imports on every start,
or writes .pyc files where it was unpacked when it may). Each launcher is timed
running `-c pass` (Python's own command line: the interpreter's start) and the
application's `exit` command, rounds alternating between the contenders;
--cache launchers are timed warm, after one run has unpacked. Prints medians
with min and max, in milliseconds.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "out", "native")
OUT = os.path.join(ROOT, "out", "bench", "python")


def timed(command, environment):
    started = time.monotonic()
    run = subprocess.run(command, env=environment, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    elapsed = (time.monotonic() - started) * 1000
    if run.returncode not in (0, 3):
        sys.exit(f"{command} ended with {run.returncode}")
    return elapsed


def files_per_product(cache):
    """{product: files in its kept copies}."""
    products = os.path.join(cache, "onefile")
    return {product: sum(len(names) for _, _, names in os.walk(os.path.join(products, product)))
            for product in sorted(os.listdir(products))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    staged = os.path.join(NATIVE, "apps", "python_app")
    if not os.path.isdir(staged):
        sys.exit(f"no {staged}: build out/native first (scripts/build.sh native)")
    shutil.rmtree(OUT, ignore_errors=True)
    temp, cache = os.path.join(OUT, "tmp"), os.path.join(OUT, "cache")
    os.makedirs(temp)
    environment = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    environment.update(TMPDIR=temp, XDG_CACHE_HOME=cache)

    sources_only = os.path.join(OUT, "sources_only")
    shutil.copytree(staged, sources_only, ignore=shutil.ignore_patterns("__pycache__"))
    contenders = {"python3 -c pass (system)": ["/usr/bin/python3", "-c", "pass"]}
    for variant, directory in (("compiled", staged), ("sources only", sources_only)):
        for mode, options in (("plain", []), ("--cache warm", ["--cache"])):
            launcher = os.path.join(OUT, f"python_app_{len(contenders)}")
            subprocess.run([os.path.join(NATIVE, "bin", "onefile-pack"), "-q", *options,
                            "--product", "python_bench_" + variant.replace(" ", "_"), "--main",
                            "python_app.so", "-o", launcher, directory], check=True)
            for command in (["-c", "pass"], ["exit"]):
                name = f"packed, {variant}, {mode}: {' '.join(command)}"
                contenders[name] = [launcher, *command]
                if options:
                    timed(contenders[name], environment)  # the unpacking run
    times = {name: [] for name in contenders}
    for _ in range(args.runs):
        for name, command in contenders.items():
            times[name].append(timed(command, environment))
    load = open("/proc/loadavg").read().split()[0]
    print(f"| start ({args.runs} runs, load {load}) | median ms | min | max |")
    print("|---|---|---|---|")
    for name, values in times.items():
        print(f"| {name} | {statistics.median(values):.0f} | {min(values):.0f} | {max(values):.0f} |")
    # A kept copy holds the payload's files and the launcher's marker: more
    # means a run wrote there (a .pyc, when the interpreter may write them).
    for (product, count), directory in zip(files_per_product(cache).items(),
                                           (staged, sources_only)):
        packed = sum(len(names) for _, _, names in os.walk(directory))
        print(f"{product} kept copy: {count} files, {packed} packed")
    shutil.rmtree(OUT)


if __name__ == "__main__":
    main()
