#!/usr/bin/env python3
"""Measures the launcher against its floor and its peers; bench/run.sh prepares
everything this needs and then calls it. Every figure is measured in this run:
contenders alternate round by round, so that a change of machine load falls on
all of them alike."""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "out", "bench")
TMP = os.path.join(OUT, "tmp")
BIN = os.path.join(OUT, "bin")
PACKER = os.path.join(ROOT, "out", "native", "bin", "onefile-pack")
MAIN = "app/libbench_main.so"
MiB = 1 << 20
# The packer's default level, given to the packer and the zstd tool alike.
PACK_LEVEL = 6
# The payload's layout (payload/payload_format.h): the magic, one Zstandard frame,
# then the zero byte and the 8-byte length; the frame's largest window, as a log.
PAYLOAD_MAGIC_SIZE = 3
PAYLOAD_TRAILER_SIZE = 9
WINDOW_LOG = 27


def path(*parts):
    return os.path.join(OUT, *parts)


def environment(extra=None):
    env = dict(os.environ)
    env["TMPDIR"] = TMP
    for name in ("QUARLO_ONEFILE_PARENT", "QUARLO_ONEFILE_START", "QUARLO_ONEFILE_TIME_US",
                 "QUARLO_ONEFILE_RANDOM", "ONEFILE_BENCH_CHILD_RUNS"):
        env.pop(name, None)
    env.update(extra or {})
    return env


# The minor faults of the last run of timed(): the process's and those of the
# children it waited for (ru_minflt of wait4). rounds() collects them.
last_faults = 0
# The CPU seconds (user and system) of the last run of timed() and its children: on
# a busy machine the wall time mostly measures waiting for a core, this does not.
last_cpu = 0.0


def timed(argv, env=None, check_clean=True):
    """One run: wall seconds and the peak resident bytes the system accounts to it
    (ru_maxrss of the finished process, which also covers the children it waited for:
    the largest of them, not their sum)."""
    global last_faults, last_cpu
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env or environment(), file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(devnull)
    last_faults = usage.ru_minflt
    last_cpu = usage.ru_utime + usage.ru_stime
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"bench: {' '.join(argv)} ended with {code}")
    if check_clean and os.listdir(TMP):
        sys.exit(f"bench: {' '.join(argv)} left {os.listdir(TMP)} in {TMP}")
    return elapsed, usage.ru_maxrss * 1024


class Series:
    def __init__(self, label, unit="s"):
        self.label, self.unit, self.values = label, unit, []
        self.peak, self.faults = 0, []  # largest ru_maxrss; ru_minflt of each run
        self.cpu = []  # CPU seconds of each run

    def add(self, value):
        self.values.append(value)

    @property
    def median(self):
        return statistics.median(self.values)


def remove_tree(top):
    subprocess.run(["rm", "-rf", "--", top], check=True)


def caxa_run(launcher):
    """caxa's first run, then the removal of the cache it unpacked into."""
    start = time.perf_counter()
    _, rss = timed([launcher], check_clean=False)
    remove_tree(os.path.join(TMP, "caxa"))
    return time.perf_counter() - start, rss


def rounds(count, contenders):
    """Runs each contender once to warm caches, then count rounds of all of them."""
    series = {name: Series(name) for name, _ in contenders}
    memory = {name: 0 for name, _ in contenders}
    for round_number in range(count + 1):
        for name, run in contenders:
            elapsed, rss = run()
            if round_number > 0:
                series[name].add(elapsed)
                series[name].faults.append(last_faults)
                series[name].cpu.append(last_cpu)
                series[name].peak = max(series[name].peak, rss)
                memory[name] = max(memory[name], rss)
    return series, memory


def child_role_times(launcher, runs):
    """Wall time of runs that take the child role (see bench/app_main.cpp)."""
    report = path("child-runs.txt")
    timed([launcher], environment({"ONEFILE_BENCH_CHILD_RUNS": f"{runs}:{report}"}))
    with open(report) as f:
        values = [int(line) / 1e9 for line in f if line.strip()]
    os.unlink(report)
    return values


def pack_payload(app, out, level=None):
    argv = [PACKER, "--quiet", "--main", MAIN, "--write-payload", out, app]
    if level is not None:
        argv[1:1] = ["--level", str(level)]
    return timed(argv, check_clean=False)[0]


def pack_launcher(app, out, level=None):
    argv = [PACKER, "--quiet", "--main", MAIN, "-o", out, app]
    if level is not None:
        argv[1:1] = ["--level", str(level)]
    return timed(argv, check_clean=False)[0]


def frame_size(payload):
    return os.path.getsize(payload) - PAYLOAD_MAGIC_SIZE - PAYLOAD_TRAILER_SIZE


class Table:
    def __init__(self):
        self.rows = []
        self.times = []  # (label, median ms) of every time measured, for the chart

    def figure(self, label, series, scale=1000.0, unit="ms", memory=False):
        """memory: also the largest peak RSS and the median minor faults of its runs."""
        v = series.values
        if unit == "ms":
            # An indented figure belongs to the set of the row above it, which it names.
            if not label.startswith(" "):
                parts = label.split(", ")
                self.context = parts[1] if len(parts) > 1 else ""
            elif getattr(self, "context", ""):
                label = f"{label.strip()} ({self.context})"
            self.times.append((label.strip(), statistics.median(v) * scale))
        extra = ""
        if memory:
            extra = f"{series.peak / MiB:.1f} MiB, {statistics.median(series.faults):.0f}"
        self.rows.append((label, f"{statistics.median(v) * scale:.1f} {unit}",
                          f"{min(v) * scale:.1f}", f"{max(v) * scale:.1f}", extra, "", ""))

    def ratio(self, label, value, target_text, met):
        self.rows.append((label, f"{value:.3f}", "", "", "", target_text,
                          "" if met is None else ("yes" if met else "NO")))

    def value(self, label, text, target_text="", met=None):
        self.rows.append((label, text, "", "", "", target_text,
                          "" if met is None else ("yes" if met else "NO")))

    def print(self):
        header = ("figure", "median", "min", "max", "peak RSS, faults", "target", "met")
        widths = [max(len(str(r[i])) for r in self.rows + [header]) for i in range(7)]
        line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
        print(line(header))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print(line(r))


def load():
    return os.getloadavg()[0]


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5, help="rounds on the large set")
    parser.add_argument("--small-runs", type=int, default=20, help="rounds on the small set")
    parser.add_argument("--many-runs", type=int, default=15,
                        help="rounds on the many-files set")
    parser.add_argument("--child-runs", type=int, default=20, help="child-role runs per set")
    parser.add_argument("--pack-runs", type=int, default=3, help="rounds of packer against zstd")
    parser.add_argument("--pack-set", default="large", choices=("large", "small"),
                        help="the set of the launcher against --write-payload rows")
    parser.add_argument("--only-pack", action="store_true",
                        help="only the launcher against --write-payload rows")
    parser.add_argument("--levels", default="", help="also tabulate these packer levels, e.g. 3,9,15,19")
    parser.add_argument("--only-levels", action="store_true", help="only the level table")
    parser.add_argument("--only-cache", action="store_true", help="only the --cache rows")
    parser.add_argument("--only-small", action="store_true",
                        help="only the small set: empty and crowded TEMP, floor, system calls")
    parser.add_argument("--only-progress", action="store_true",
                        help="only the launcher against the same payload packed --no-progress")
    parser.add_argument("--no-peers", action="store_true", help="skip makeself and caxa")
    parser.add_argument("--chart", default=path("chart.png"),
                        help="the chart of the medians (PNG; the numbers beside it as .csv)")
    parser.add_argument("--baseline-image", default="",
                        help="also time launchers made with this prebuilt launcher image "
                             "(another build's lib/onefile/launcher-native), same payloads")
    parser.add_argument("--only-unpack", action="store_true",
                        help="only the large and many-files sets against their floors, no peers")
    parser.add_argument("--only-frames", action="store_true",
                        help="only the payload in frames against one frame, D1 and Dn, "
                             "large and many-files sets")
    parser.add_argument("--only-windows", action="store_true",
                        help="only the windows launchers under wine and their floors")
    parser.add_argument("--windows", action="store_true",
                        help="also time the windows launchers under wine, against decoding alone under wine")
    args = parser.parse_args()
    if args.only_unpack:
        args.no_peers = True
    return args


def main():
    args = parse_arguments()
    os.makedirs(TMP, exist_ok=True)
    remove_tree(TMP)
    os.makedirs(TMP)
    load_start = load()
    table = Table()
    launcher = {s: path("launchers", s) for s in ("large", "small", "many")}
    payload = {s: path("payloads", f"{s}.qzv") for s in ("large", "small", "many")}

    if args.only_levels:
        level_table(args.levels or "3,9,15,19")
        return
    if args.only_progress:
        progress_rows(table, args, launcher, payload)
        print_table(table, args, load_start)
        return
    if args.only_cache:
        cache_rows(table, launcher, args)
        print_table(table, args, load_start)
        return
    if args.only_pack:
        pack_rows(table, args.pack_set, args.pack_runs)
        table.print()
        return
    if args.only_windows:
        windows_rows(table, launcher)
        print_table(table, args, load_start)
        return
    if args.only_frames:
        frames_rows(table, args, launcher, payload)
        size_rows(table)
        print_table(table, args, load_start)
        return
    baseline = baseline_launchers(args.baseline_image, payload)
    if args.only_small:
        small_rows(table, args, launcher, payload, baseline)
        print_table(table, args, load_start)
        return
    large_rows(table, args, launcher, payload, baseline)
    many_rows(table, args, launcher, payload, baseline)
    if args.only_unpack:
        print_table(table, args, load_start)
        return
    small_rows(table, args, launcher, payload, baseline)
    child_role_rows(table, args, launcher)
    packer_against_zstd_rows(table, args)
    cache_rows(table, launcher, args)
    pack_rows(table, args.pack_set, args.pack_runs)
    size_rows(table)
    if args.windows:
        windows_rows(table, launcher)
    print_table(table, args, load_start)
    if args.levels:
        level_table(args.levels)


def large_rows(table, args, launcher, payload, baseline):
    """The large set: the whole run against the floors and the peers, and its memory."""
    floor = os.path.join(BIN, "floor")
    contenders = [("launcher", lambda: timed([launcher["large"]])),
                  ("floor", lambda: timed([floor, payload["large"], TMP]))]
    contenders += honest_floors(floor, payload["large"])
    if baseline:
        contenders.append(("baseline", lambda: timed([baseline["large"]])))
    if not args.no_peers:
        contenders += [("makeself", lambda: timed([path("peers", "large.makeself.run")])),
                       ("caxa", lambda: caxa_run(path("peers", "large.caxa")))]
    print(f"large set: {args.runs} rounds of {', '.join(n for n, _ in contenders)}", flush=True)
    large, large_memory = rounds(args.runs, contenders)
    table.figure("launcher, large set, whole run", large["launcher"], memory=True)
    table.figure("floor, malloc history (decode, write, delete)", large["floor"], memory=True)
    r = large["launcher"].median / large["floor"].median
    table.ratio("  launcher / malloc floor (info)", r, "<= 1.10 (stretch <= 0.80)", r <= 1.10)
    honest_floor_rows(table, large)
    baseline_rows(table, large)
    fault_rows(table, {"launcher": launcher["large"], **({"baseline": baseline["large"]}
                                                          if baseline else {})})
    if not args.no_peers:
        table.figure("makeself --zstd, extract and run true", large["makeself"])
        r = large["makeself"].median / large["launcher"].median
        table.ratio("  makeself / launcher", r, ">= 2.5", r >= 2.5)
        table.figure("caxa, first run and cache removal", large["caxa"])
        r = large["caxa"].median / large["launcher"].median
        table.ratio("  caxa / launcher", r, ">= 2.0", r >= 2.0)

    limit = (1 << 27) + os.path.getsize(payload["large"]) + 16 * MiB
    peak = large_memory["launcher"]
    table.value("launcher peak memory (ru_maxrss)", f"{peak / MiB:.1f} MiB",
                f"<= {limit / MiB:.1f} MiB", peak <= limit)
    table.value("  floor peak memory, for comparison", f"{large_memory['floor'] / MiB:.1f} MiB")


def many_rows(table, args, launcher, payload, baseline):
    """Many small files: an interpreter's library tree."""
    floor = os.path.join(BIN, "floor")
    print(f"many-files set: {args.many_runs} rounds", flush=True)
    contenders = [("launcher", lambda: timed([launcher["many"]]))]
    contenders += honest_floors(floor, payload["many"])
    if baseline:
        contenders.append(("baseline", lambda: timed([baseline["many"]])))
    many, _ = rounds(args.many_runs, contenders)
    table.figure("launcher, many-files set, whole run", many["launcher"], memory=True)
    honest_floor_rows(table, many)
    baseline_rows(table, many)


# A TEMP as crowded as a Windows user's commonly is: entries of other programs.
CROWDED_ENTRIES = 50000


def crowded_temp():
    """A TMPDIR of CROWDED_ENTRIES empty files that no launcher may touch, made once."""
    crowded = path("tmp-crowded")
    os.makedirs(crowded, exist_ok=True)
    if len(os.listdir(crowded)) != CROWDED_ENTRIES:
        remove_tree(crowded)
        os.makedirs(crowded)
        for i in range(CROWDED_ENTRIES):
            open(os.path.join(crowded, f"other-program-{i:05d}.tmp"), "w").close()
    return crowded


def timed_in(temp, argv):
    """timed() with TMPDIR set to temp, which must hold what it held before."""
    before = len(os.listdir(temp))
    result = timed(argv, environment({"TMPDIR": temp}), check_clean=False)
    if len(os.listdir(temp)) != before:
        sys.exit(f"bench: {' '.join(argv)} changed what {temp} holds")
    return result


def system_calls(argv):
    """One run under strace -f -c: {call: count}, and the total; None without strace."""
    report = path("strace.txt")
    try:
        subprocess.run(["strace", "-f", "-c", "-o", report, "--"] + argv, env=environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    except (FileNotFoundError, subprocess.CalledProcessError):
        return None
    counts = {}
    with open(report) as f:
        for line in f:
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    os.unlink(report)
    return counts


def small_rows(table, args, launcher, payload, baseline):
    """A small application, whose run is mostly starting and loading; the same with a
    crowded TEMP."""
    floor = os.path.join(BIN, "floor")
    crowded = crowded_temp()
    print(f"small set: {args.small_runs} rounds", flush=True)
    contenders = [("launcher", lambda: timed([launcher["small"]])),
                  ("crowded", lambda: timed_in(crowded, [launcher["small"]])),
                  ("floor", lambda: timed([floor, payload["small"], TMP, "--start-child"]))]
    if baseline:
        contenders += [("baseline", lambda: timed([baseline["small"]])),
                       ("baseline crowded", lambda: timed_in(crowded, [baseline["small"]]))]
    small, _ = rounds(args.small_runs, contenders)
    table.figure("launcher, small set, whole run", small["launcher"])
    table.figure("floor, small set, with one start and dlopen", small["floor"])
    r = small["launcher"].median / small["floor"].median
    table.ratio("  launcher / floor", r, "<= 0.9", r <= 0.9)
    table.figure(f"launcher, small set, {CROWDED_ENTRIES} other entries in TEMP",
                 small["crowded"])
    r = small["crowded"].median / small["launcher"].median
    table.ratio("  crowded TEMP / empty TEMP", r, "<= 1.1", r <= 1.1)
    baseline_rows(table, small)
    if baseline:
        table.figure("  the baseline image's launcher, crowded TEMP", small["baseline crowded"])
    table.value("  CPU time per run (user + system, median)",
                ", ".join(f"{name} {statistics.median(series.cpu) * 1000:.1f} ms"
                          for name, series in small.items()))
    measured = {"launcher": launcher["small"], **({"baseline": baseline["small"]}
                                                    if baseline else {})}
    for name, argv0 in measured.items():
        counts = system_calls([argv0])
        if counts is not None:
            shown = ("clone", "clone3", "futex", "madvise", "getdents64", "mmap")
            table.value(f"  system calls, one small run of the {name} (strace -f -c)",
                        f"{counts.get('total', 0)}: " +
                        ", ".join(f"{call} {counts.get(call, 0)}" for call in shown))


def child_role_rows(table, args, launcher):
    """The child role on its own, large set against small."""
    print(f"child role: {args.child_runs} runs per set", flush=True)
    child = {}
    for s in ("large", "small"):
        child[s] = Series(s)
        for value in child_role_times(launcher[s], args.child_runs):
            child[s].add(value)
    table.figure("child-role run, large set", child["large"])
    table.figure("child-role run, small set", child["small"])
    r = child["large"].median / child["small"].median
    table.ratio("  large / small", r, "<= 1.2", r <= 1.2)


def packer_against_zstd_rows(table, args):
    """The packer against the zstd tool on the same record stream."""
    print(f"packer against zstd: {args.pack_runs} rounds", flush=True)
    records = path("payloads", "large.records")
    zstd_out = path("payloads", "large.records.zst")
    packed = path("payloads", "large.timed.qzv")
    zstd_argv = ["/usr/bin/zstd", "-q", "-f", f"-{PACK_LEVEL}", f"--long={WINDOW_LOG}", "-T2",
                 records, "-o", zstd_out]

    def fresh(output, run):
        # Each writes a new file: neither gets to overwrite pages its last run left.
        if os.path.exists(output):
            os.unlink(output)
        return run()

    pack, _ = rounds(args.pack_runs, [
        ("packer", lambda: fresh(packed, lambda: (pack_payload(path("data", "large"), packed,
                                                               PACK_LEVEL), 0))),
        ("zstd", lambda: fresh(zstd_out, lambda: timed(zstd_argv, check_clean=False)))])
    table.figure(f"packer --level {PACK_LEVEL}, 2 threads, large set", pack["packer"], 1.0, "s")
    table.figure(f"zstd -{PACK_LEVEL} --long={WINDOW_LOG} -T2, its record stream", pack["zstd"],
                 1.0, "s")
    r = pack["packer"].median / pack["zstd"].median
    table.ratio("  time packer / zstd", r, "<= 1.1", r <= 1.1)
    ours, theirs = frame_size(packed), os.path.getsize(zstd_out)
    r = ours / theirs
    table.value("  size packer / zstd", f"{r:.4f} ({ours} / {theirs} bytes)", "within 1 %",
                abs(r - 1) <= 0.01)
    os.unlink(packed)
    os.unlink(zstd_out)


def cache_rows(table, launcher, args):
    """Launchers packed with --cache (the same payloads), their files kept in a cache
    folder of the bench's own: a warm start against a child-role run of the launcher
    without it, a cold start against a whole run of that launcher, and caxa, which
    also keeps what it unpacked, on its second run (its TMPDIR its own, since it
    keeps its files there)."""
    cache = path("cache")
    env = environment({"XDG_CACHE_HOME": cache})
    caxa_tmp = path("tmp-caxa")
    os.makedirs(caxa_tmp, exist_ok=True)
    cached = {s: launcher[s] + ".cached" for s in ("large", "small")}

    def cold():
        remove_tree(cache)
        return timed([cached["large"]], env)

    print(f"--cache: {args.runs} cold rounds, {args.child_runs} warm runs", flush=True)
    first, _ = rounds(args.runs, [("cold", cold), ("normal", lambda: timed([launcher["large"]]))])
    # Warm starts are timed as the child role is, from a program of our own, in
    # batches that alternate with the child role's.
    batch = 5
    warm = {s: Series(s) for s in ("large", "small", "caxa", "child")}
    starters = {s: [cached[s]] for s in ("large", "small")}
    envs = {"large": env, "small": env, "caxa": environment({"TMPDIR": caxa_tmp})}
    if not args.no_peers:
        starters["caxa"] = [path("peers", "large.caxa")]
    for name, argv in starters.items():
        timed(argv, envs[name], check_clean=False)  # the first run unpacks
    report = path("start-runs.txt")
    for _ in range((args.child_runs + batch - 1) // batch):
        for name, argv in starters.items():
            timed([os.path.join(BIN, "start_runs"), str(batch), report] + argv, envs[name],
                  check_clean=name != "caxa")
            with open(report) as f:
                for line in f:
                    warm[name].add(int(line) / 1e9)
        for value in child_role_times(launcher["large"], batch):
            warm["child"].add(value)
    os.unlink(report)
    _, memory = timed([cached["large"]], env)
    remove_tree(cache)
    remove_tree(caxa_tmp)
    child = warm["child"]

    table.figure("--cache, large set, warm start", warm["large"])
    table.figure("child-role run, large set, without --cache", child)
    r = warm["large"].median / child.median
    table.ratio("  warm / child-role run", r, "<= 1.2", r <= 1.2)
    table.figure("--cache, small set, warm start", warm["small"])
    r = warm["large"].median / warm["small"].median
    # The large set's main library and file count, not its payload, make the rest.
    table.ratio("  warm large / warm small (info)", r, "", None)
    table.value("  warm start peak memory, large set", f"{memory / MiB:.1f} MiB")
    table.figure("--cache, large set, cold start", first["cold"])
    table.figure("launcher without --cache, large set, whole run", first["normal"])
    r = first["cold"].median / first["normal"].median
    table.ratio("  cold / without --cache", r, "<= 1.05", r <= 1.05)
    if not args.no_peers:
        table.figure("caxa, second run (its cache kept)", warm["caxa"])
        r = warm["caxa"].median / warm["large"].median
        table.ratio("  caxa second run / --cache warm start", r, "", None)


# The floors the launcher is held to, each a run of bench/floor.cpp over the same
# payload with the launcher's own kind of history (huge pages): one thread doing
# all the work, a decoder thread with a writer thread, and decoding alone. The two
# that write start a child that loads the main library, as the launcher does.
HONEST_FLOORS = [("floor 1 thread", ["--huge", "--start-child"]),
                 ("floor 2 threads", ["--huge", "--start-child", "--writer-thread"]),
                 ("decode only", ["--huge", "--decode-only"])]


def honest_floors(floor, payload):
    return [(name, lambda extra=extra: timed([floor, payload, TMP] + extra))
            for name, extra in HONEST_FLOORS]


def honest_floor_rows(table, series):
    launcher = series["launcher"].median
    table.figure("floor, 1 thread, huge-page history, with child", series["floor 1 thread"],
                 memory=True)
    table.figure("floor, decoder + writer thread, with child", series["floor 2 threads"],
                 memory=True)
    table.figure("decode and parse only, nothing written", series["decode only"], memory=True)
    r = launcher / series["floor 1 thread"].median
    table.ratio("  launcher / 1-thread floor", r, "", None)
    r = launcher / series["floor 2 threads"].median
    table.ratio("  launcher / 2-thread floor", r, "<= 1.0", r <= 1.0)
    r = launcher / series["decode only"].median
    table.ratio("  launcher / decode only", r, "stretch <= 1.2", r <= 1.2)


def frames_rows(table, args, launcher, payload):
    """Each set packed in frames (bench/run.sh: --frame-size FRAME_SIZE) against the
    same set in one frame (--frame-size 0), round by round, with the decoders alone on the frames
    payload: D1 on one thread through the launcher's window, Dn every frame on
    every core. CPU times too: on a busy machine the wall times mostly wait."""
    floor = os.path.join(BIN, "floor")
    runs = {"large": args.runs, "many": args.many_runs}
    limits = {"large": (1.1, 1.0), "many": (1.5, None)}
    for name in ("large", "many"):
        framed = path("payloads", f"{name}.frames.qzv")
        contenders = [
            ("one frame", lambda: timed([path("launchers", f"{name}.one")])),
            ("frames", lambda: timed([path("launchers", f"{name}.frames")])),
            ("D1", lambda: timed([floor, framed, TMP, "--huge", "--decode-only"])),
            ("Dn", lambda: timed([floor, framed, TMP, "--decode-frames"])),
        ]
        print(f"{name} set in frames: {runs[name]} rounds", flush=True)
        series, memory = rounds(runs[name], contenders)
        table.figure(f"launcher, {name} set, one frame", series["one frame"], memory=True)
        table.figure(f"launcher, {name} set, in frames", series["frames"], memory=True)
        table.figure("  D1: decode and parse the frames on one thread", series["D1"], memory=True)
        table.figure(f"  Dn: decode the frames on {os.cpu_count()} cores", series["Dn"], memory=True)
        target, stretch = limits[name]
        r = series["frames"].median / series["D1"].median
        text = f"<= {target}" + (f" (stretch {stretch})" if stretch else "")
        table.ratio("  launcher in frames / D1", r, text, r <= target)
        r = series["one frame"].median / series["D1"].median
        table.ratio("  launcher in one frame / D1 (information)", r, "", None)
        r = series["frames"].median / series["Dn"].median
        table.ratio("  launcher in frames / Dn", r, "", None)
        r = series["D1"].median / series["Dn"].median
        table.ratio("  D1 / Dn: what the cores give the decoder", r, "", None)
        cpu = {k: statistics.median(series[k].cpu) * 1000 for k in series}
        table.value("  CPU time per run: one frame, frames, D1, Dn",
                    ", ".join(f"{cpu[k]:.1f}" for k in ("one frame", "frames", "D1", "Dn")) + " ms")
        r = series["frames"].median / series["one frame"].median
        table.ratio("  in frames / one frame, wall", r, "", None)
        r = os.path.getsize(framed) / os.path.getsize(path("payloads", f"{name}.one.qzv"))
        table.ratio(f"  payload size in frames / one frame ({os.path.getsize(framed)} bytes)", r,
                    "<= 1.02" if name == "large" else "", r <= 1.02 if name == "large" else None)
        limit = (1 << 27) + os.path.getsize(framed) + 16 * MiB
        peak = memory["frames"]
        table.value("  peak memory in frames (ru_maxrss)", f"{peak / MiB:.1f} MiB",
                    f"<= {limit / MiB:.1f} MiB", peak <= limit)


def progress_rows(table, args, launcher, payload):
    """What watching for a long start costs when nothing is shown (standard error is
    /dev/null here): each set's launcher against the same payload packed with
    --no-progress, which never watches, round by round."""
    runs = {"large": args.runs, "small": args.small_runs, "many": args.many_runs}
    for name in ("large", "small", "many"):
        hidden = path("launchers", f"{name}.no-progress")
        subprocess.run([PACKER, "--quiet", "--no-progress", "--payload", payload[name], "-o",
                        hidden], check=True)
        print(f"progress, {name} set: {runs[name]} rounds", flush=True)
        series, _ = rounds(runs[name], [("launcher", lambda: timed([launcher[name]])),
                                        ("no-progress", lambda: timed([hidden]))])
        table.figure(f"launcher, {name} set, whole run", series["launcher"])
        table.figure("  the same payload packed --no-progress", series["no-progress"])
        r = series["launcher"].median / series["no-progress"].median
        table.ratio("  launcher / --no-progress", r, "", None)


def baseline_launchers(image, payload):
    """Launchers of the same payloads made with another launcher image, or {}."""
    if not image:
        return {}
    made = {}
    for name in ("large", "many", "small"):
        made[name] = path("launchers", f"{name}.baseline")
        subprocess.run([PACKER, "--quiet", "--payload", payload[name], "--launcher", image,
                        "-o", made[name]], check=True)
    return made


def user_mode_faults(argv):
    """Page faults that one run and its children took as exceptions, as perf counts
    them; None without perf. ru_minflt also counts the pages that madvise populates
    inside the kernel, this does not."""
    try:
        done = subprocess.run(["perf", "stat", "-x,", "-e", "page-faults", "--"] + argv,
                              env=environment(), capture_output=True, text=True)
    except FileNotFoundError:
        return None
    for line in done.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] == "page-faults" and fields[0].isdigit():
            return int(fields[0])
    return None


def fault_rows(table, launchers):
    """One run of each launcher under perf: the faults the payload's reading costs."""
    counts = {name: user_mode_faults([launcher]) for name, launcher in launchers.items()}
    if all(count is not None for count in counts.values()):
        table.value("  page-fault exceptions, one run (perf)",
                    ", ".join(f"{name} {count}" for name, count in counts.items()))


def baseline_rows(table, series):
    if "baseline" in series:
        table.figure("  the baseline image's launcher, same payload", series["baseline"],
                     memory=True)
        r = series["launcher"].median / series["baseline"].median
        table.ratio("  launcher / baseline", r, "", None)
        table.value("  CPU time per run (user + system, median)",
                    ", ".join(f"{name} {statistics.median(series[name].cpu) * 1000:.1f} ms"
                              for name in ("launcher", "baseline")))


def print_table(table, args, load_start):
    print()
    heading = (f"load average: {load_start:.2f} at the start, {load():.2f} at the end; "
               f"{args.runs} large rounds, {args.many_runs} many-files rounds, "
               f"{args.small_runs} small rounds")
    print(heading)
    table.print()
    write_chart(table, args.chart, heading)


def write_chart(table, png, heading):
    """The median times of this run as bars, one per figure, with the numbers beside
    the picture (the same name, .csv): the launcher against its floors and peers."""
    if not table.times:
        return
    data = os.path.splitext(png)[0] + ".csv"
    with open(data, "w") as out:
        out.write("figure,median ms\n")
        for label, ms in table.times:
            out.write(f"\"{label}\",{ms:.1f}\n")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plot
    except ImportError:
        print(f"chart: no matplotlib (apt-get install python3-matplotlib); data in {data}")
        return
    labels = [label for label, _ in table.times][::-1]
    values = [ms for _, ms in table.times][::-1]
    colours = ["tab:blue" if label.startswith("launcher") else "tab:gray" for label in labels]
    figure, axes = plot.subplots(figsize=(10, 0.35 * len(labels) + 1.2))
    positions = range(len(labels))  # by place, so that no two rows share a bar
    axes.barh(positions, values, color=colours)
    axes.set_yticks(positions, labels)
    axes.set_xlim(0, max(values) * 1.12)
    for y, ms in zip(positions, values):
        axes.text(ms, y, f" {ms:.0f}", va="center", fontsize=8)
    axes.set_xlabel("median wall time, ms (launcher rows in blue)")
    axes.set_title(heading, fontsize=8)
    axes.tick_params(axis="y", labelsize=8)
    figure.tight_layout()
    figure.savefig(png, dpi=100)
    print(f"chart: {png}, data: {data}")


def size_rows(table):
    """The payload's size as the packer packs by default, and in frames of 8 MiB,
    against one frame, on every set where frames gain or lose."""
    for name in ("large", "many", "repeats"):
        one = os.path.getsize(path("payloads", f"{name}.one.qzv"))
        default = os.path.getsize(path("payloads", f"{name}.qzv"))
        frames = os.path.getsize(path("payloads", f"{name}.frames.qzv"))
        r = default / one
        table.ratio(f"payload by default / one frame, {name} set ({default} bytes)", r,
                    "<= 1.01", r <= 1.01)
        table.ratio("  in frames of 8 MiB / one frame (information)", frames / one, "", None)


def pack_rows(table, name, runs):
    """A whole launcher against only its payload, of the same set: what writing the
    image costs beyond compressing."""
    print(f"launcher against --write-payload, {name} set: {runs} rounds", flush=True)
    app = path("data", name)
    launcher_out, payload_out = path("launchers", f"{name}.timed"), path("payloads", f"{name}.timed.qzv")

    def fresh(output, run):
        if os.path.exists(output):
            os.unlink(output)
        return run(), 0

    pack, _ = rounds(runs, [
        ("launcher", lambda: fresh(launcher_out, lambda: pack_launcher(app, launcher_out, PACK_LEVEL))),
        ("payload", lambda: fresh(payload_out, lambda: pack_payload(app, payload_out, PACK_LEVEL)))])
    scale, unit = (1.0, "s") if name == "large" else (1000.0, "ms")
    table.figure(f"packer -o launcher, {name} set", pack["launcher"], scale, unit)
    table.figure(f"packer --write-payload, {name} set", pack["payload"], scale, unit)
    r = pack["launcher"].median / pack["payload"].median
    table.ratio("  launcher / payload only", r, "<= 1.05", r <= 1.05)
    if name == "small":
        t = pack["launcher"].median
        table.value("  small launcher pack time", f"{t * 1000:.1f} ms", "< 100 ms", t < 0.1)
    os.unlink(launcher_out)
    os.unlink(payload_out)


def windows_rows(table, launcher):
    """The windows launchers under wine, last, in a wine prefix of the bench's own
    that is made ready first, so that wine's start-up disturbs no other figure. The
    large set in one frame and in frames, each against decoding alone under wine
    (decode_floor.exe, which wine starts as it starts the launcher): D1 on one
    thread through the launcher's window, Dn every frame on every core."""
    print("windows under wine: 5 large rounds, 10 small rounds", flush=True)
    env = environment({"WINEPREFIX": path("wineprefix"), "WINEDEBUG": "-all"})
    wine = subprocess.run(["which", "wine"], capture_output=True, text=True).stdout.strip()
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL, "env": env}
    subprocess.run(["wineserver", "-p"], **quiet)
    subprocess.run([wine, "cmd", "/c", "exit"], **quiet)

    def under_wine(*argv):
        return lambda: timed([wine] + list(argv), env, check_clean=False)

    floor = path("bin", "decode_floor.exe")
    # Z: is the whole Unix tree in every wine prefix.
    one, framed = ("Z:" + path("payloads", f"large-windows.{form}.qzv") for form in ("one", "frames"))
    try:
        contenders = [("one frame", under_wine(path("launchers", "large.one.exe"))),
                      ("frames", under_wine(path("launchers", "large.frames.exe"))),
                      ("D1 one frame", under_wine(floor, one)),
                      ("D1 frames", under_wine(floor, framed)),
                      ("Dn frames", under_wine(floor, framed, "--frames"))]
        series, _ = rounds(5, contenders)
        small, _ = rounds(10, [("small", under_wine(launcher["small"] + ".exe"))])
    finally:
        subprocess.run(["wineserver", "-k"], **quiet)
    table.figure("windows launcher under wine, large set, one frame (info)", series["one frame"])
    table.figure("windows launcher under wine, large set, in frames", series["frames"])
    table.figure("  D1 under wine: decode and parse the one frame", series["D1 one frame"])
    table.figure("  D1 under wine: decode and parse the frames", series["D1 frames"])
    table.figure(f"  Dn under wine: decode the frames on {os.cpu_count()} cores", series["Dn frames"])
    r = series["one frame"].median / series["D1 one frame"].median
    table.ratio("  windows launcher in one frame / its D1 (information)", r, "", None)
    r = series["frames"].median / series["D1 frames"].median
    table.ratio("  windows launcher in frames / its D1", r, "<= 1.1", r <= 1.1)
    r = series["frames"].median / series["Dn frames"].median
    table.ratio("  windows launcher in frames / Dn", r, "", None)
    cpu = {k: statistics.median(series[k].cpu) * 1000 for k in series}
    table.value("  CPU time per run: one frame, frames, D1 one, D1 frames, Dn",
                ", ".join(f"{cpu[k]:.1f}" for k in series) + " ms")
    table.figure("windows launcher under wine, small set (info)", small["small"])


def level_table(levels):
    """The packer's levels on the large set: time and size, and the whole run of a
    launcher of each payload (median and min of five), since every start decodes."""
    print(f"\npacker levels on the large set (load average {load():.2f})")
    print("level   pack time   payload size   ratio   launcher run (min)")
    stream = os.path.getsize(path("payloads", "large.records"))
    for level in [int(x) for x in levels.split(",")]:
        out = path("payloads", f"large.level{level}.qzv")
        launcher = path("launchers", f"large.level{level}")
        seconds = pack_payload(path("data", "large"), out, level)
        timed([PACKER, "--quiet", "--payload", out, "-o", launcher], check_clean=False)
        run = Series("launcher")
        for _ in range(5):
            run.add(timed([launcher])[0])
        size = os.path.getsize(out)
        print(f"{level:>5}   {seconds:>7.1f} s   {size / MiB:>8.1f} MiB   {stream / size:>5.2f}"
              f"   {run.median * 1000:>6.0f} ms ({min(run.values) * 1000:.0f})", flush=True)
        os.unlink(out)
        os.unlink(launcher)


if __name__ == "__main__":
    main()
