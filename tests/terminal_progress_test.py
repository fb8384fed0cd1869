#!/usr/bin/env python3
"""A native launcher's start as a person at a terminal sees it: a start that
unpacks for long shows one line on standard error, rewritten in place and erased
before the application speaks; nothing when standard error is a file, nothing
when the launcher was packed with --no-progress, nothing on a short start.

The long start is made long by pausing the launcher most of the time
(SIGSTOP, SIGCONT), as a slow disk or a busy machine would: the delay is a
matter of wall time, so this needs no payload of hundreds of megabytes.

  terminal_progress_test.py PACKER APP_LIBRARY WORK_DIR"""
import os
import pty
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code  # noqa: E402

packer, library, work = sys.argv[1:4]
RUN_LIMIT = 120  # seconds: a run that takes longer has hung


def make_app(directory, files):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    shutil.copy(library, directory)
    for i in range(files):
        folder = os.path.join(directory, "d%d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%d.txt" % i), "w") as f:
            f.write(("text %d\n" % i) * (200 + i % 1000))


def pack(app, name, *options):
    launcher = os.path.join(work, name)
    done = subprocess.run([packer, "-q", "--main", os.path.basename(library), "--product",
                           "Slow Tool", "-o", launcher, *options, app],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(done.returncode == 0, "packed %s (%s)" % (name, done.stdout.decode().strip()))
    return launcher


def throttle(process, stop):
    """Lets the launcher run about a twentieth of the time until it ends."""
    while not stop.is_set() and process.poll() is None:
        try:
            os.kill(process.pid, signal.SIGSTOP)
            time.sleep(0.095)
            os.kill(process.pid, signal.SIGCONT)
        except ProcessLookupError:
            return
        time.sleep(0.005)


def run(launcher, error_file=None, slow=True):
    """Exit code, what the terminal showed (standard output and, unless error_file
    is given, standard error), and the error file's contents."""
    master, slave = pty.openpty()
    err = open(error_file, "wb") if error_file else slave
    process = subprocess.Popen([launcher], stdin=subprocess.DEVNULL, stdout=slave, stderr=err,
                               start_new_session=True)
    os.close(slave)
    if error_file:
        err.close()
    stop = threading.Event()
    pacer = threading.Thread(target=throttle, args=(process, stop)) if slow else None
    if pacer:
        pacer.start()
    shown = b""
    deadline = time.monotonic() + RUN_LIMIT
    while time.monotonic() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's last writer has gone
            break
        if not chunk:
            break
        shown += chunk
    stop.set()
    if pacer:
        pacer.join()
    try:
        os.kill(process.pid, signal.SIGCONT)
        code = process.wait(timeout=max(1, deadline - time.monotonic()))
    except (ProcessLookupError, subprocess.TimeoutExpired):
        process.kill()
        code = process.wait()
    os.close(master)
    errors = open(error_file, "rb").read() if error_file else b""
    return code, shown.decode("utf-8", "replace"), errors.decode("utf-8", "replace")


os.makedirs(work, exist_ok=True)
app = os.path.join(work, "app")
make_app(app, 1000)
shown_launcher = pack(app, "slow")
hidden_launcher = pack(app, "slow-hidden", "--no-progress")
small = os.path.join(work, "small")
make_app(small, 0)
quick_launcher = pack(small, "quick")

code, shown, _ = run(shown_launcher)
line = "Slow Tool: unpacking "
first = shown.find("\r" + line)
erased = shown.rfind("\r" + " " * len(line))
check(code == 0, "slow start: exit code 0 (%d)" % code)
check(first != -1, "slow start: the progress line is shown (%r)" % shown[:200])
percents = [int(part.split("%")[0]) for part in shown.split("\r" + line)[1:]]
check(percents == sorted(percents) and all(0 <= p <= 100 for p in percents),
      "slow start: the percentages only grow, within 0 to 100 (%s)" % percents)
check("\n" not in shown[first:erased], "slow start: one line, rewritten in place")
argc = shown.find("argc=1")
check(first < erased < argc and shown[erased + 1:].split("\r", 1)[0].strip() == "",
      "slow start: the line is erased before the application writes (%r)" %
      shown[erased - 40 if erased > 40 else 0:argc + 6])

error_file = os.path.join(work, "errors.txt")
code, shown, errors = run(shown_launcher, error_file)
check(code == 0 and "argc=1" in shown, "standard error a file: the run ends well")
check(errors == "" and line not in shown,
      "standard error a file: nothing shown, nothing written (%r)" % errors[:100])

code, shown, _ = run(hidden_launcher)
check(code == 0 and "argc=1" in shown and line not in shown,
      "--no-progress: nothing shown (%r)" % shown[:100])

code, shown, _ = run(quick_launcher, slow=False)
check(code == 0 and shown.startswith("argc=1"), "short start: nothing shown (%r)" % shown[:100])

sys.exit(exit_code())
