#!/usr/bin/env python3
"""A native launcher's start as a person at a terminal sees it: a start that
unpacks for long shows one line on standard error, rewritten in place and erased
before the application speaks; nothing when standard error is a file, nothing
when the launcher was packed with --no-progress, nothing on a short start. The
line fits the terminal's width in columns (a long product text is cut, CJK
characters take two columns), no character of the product text reaches the
terminal as a control, and Ctrl+C during the start leaves no line behind: what
the terminal shows is replayed on a small model of one.

The long start is made long by pausing the launcher most of the time
(SIGSTOP, SIGCONT), as a slow disk or a busy machine would: the delay is a
matter of wall time, so this needs no payload of hundreds of megabytes.

  terminal_progress_test.py PACKER APP_LIBRARY WORK_DIR"""
import fcntl
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import unicodedata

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


def run(launcher, error_file=None, slow=True, columns=80, interrupt=False):
    """Exit code, what the terminal showed (standard output and, unless error_file
    is given, standard error), and the error file's contents. A terminal of columns;
    with interrupt, Ctrl+C reaches the launcher's process group once the progress
    line shows."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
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
        if interrupt and b"unpacking" in shown:
            interrupt = False
            os.killpg(process.pid, signal.SIGINT)  # as the terminal's Ctrl+C does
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


def columns_of(character):
    if unicodedata.category(character) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(character) in ("W", "F") else 1


def screen(shown, columns):
    """The rows a terminal of columns shows after shown (text wraps at the right
    edge), and how many rows the cursor went down before the application's first
    line, "argc=": 0 when the progress line kept to its one row."""
    rows, row, column, rows_before_app = [[]], 0, 0, None
    for at, character in enumerate(shown):
        if rows_before_app is None and shown.startswith("argc=", at):
            rows_before_app = row
        if character == "\r":
            column = 0
        elif character == "\n":
            row, column = row + 1, 0
        elif columns_of(character) == 0:
            if column > 0:  # a mark joins the character before it
                rows[row][column - 1] += character
        else:
            width = columns_of(character)
            if column + width > columns:
                row, column = row + 1, 0
            while len(rows) <= row:
                rows.append([])
            line = rows[row]
            line.extend(" " * (column + width - len(line)))
            line[column:column + width] = [character] + [""] * (width - 1)
            column += width
        while len(rows) <= row:
            rows.append([])
    return ["".join(line).rstrip() for line in rows], rows_before_app


def controls(text):
    """The characters of text a terminal would act on, besides line ends."""
    return [c for c in text if unicodedata.category(c) == "Cc" and c not in "\r\n"]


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

# Product texts a terminal line must hold: (name, product, columns, Ctrl+C, what
# the line must show of the product).
wide = "\u6f22\u5b57" * 12 + "\u5b57"  # 25 CJK characters: 50 columns
cases = [
    ("72 characters", "A" * 36 + " Long Product Name " + "Z" * 17, 80, False,
     "A" * 36 + " Long Product Name ZZZZZ...: unpacking"),
    ("25 CJK characters", wide, 80, False, wide),
    ("combining marks", "Cafe\u0301 " * 14, 80, False, "Cafe\u0301 Cafe\u0301"),
    ("a newline and escapes", "Bad\nTool\x1b]0;title\x07\x1b[2J\u009b31m", 80, False,
     "Bad Tool?]0;title??[2J?31m: unpacking"),
    ("a narrow terminal", "Slow Tool", 20, False, "%"),
    # Ctrl+C while one large file is written: the directory goes, the writing into
    # the removed file goes on without a failure that would speak first.
    ("Ctrl+C during the start", "Slow Tool", 80, True, "Slow Tool"),
]
large = os.path.join(work, "large")
make_app(large, 0)
with open(os.path.join(large, "data.bin"), "wb") as f:
    f.write(b"".join(b"%08x line of data\n" % (i * 2654435761 % 2**32) for i in range(2000000)))
for name, product, columns, interrupt, expected in cases:
    launcher = pack(large if interrupt else app, "slow-" + name.replace(" ", "-").replace("+", ""),
                    "--product", product)
    code, shown, _ = run(launcher, columns=columns, interrupt=interrupt)
    rows, rows_before_app = screen(shown, columns)
    app_output = shown.find("argc=")
    progress = shown[:app_output] if app_output != -1 else shown
    check(controls(progress) == [],
          "%s: no control character before the application (%r)" % (name, progress[:200]))
    check(expected in progress, "%s: the line shows %r (%r)" % (name, expected, progress[:200]))
    if interrupt:
        check(code == -signal.SIGINT, "%s: ended by SIGINT (%d)" % (name, code))
        check(not any("unpacking" in row for row in rows),
              "%s: the line is erased (%r)" % (name, [r for r in rows if r]))
        continue
    check("\n" not in progress, "%s: no newline before the application" % name)
    check(code == 0 and rows_before_app == 0 and rows[0] == "argc=1" and
          not any("unpacking" in row for row in rows),
          "%s: the line kept to one row of %d columns and was erased; the application "
          "writes on it (%s rows down, rows %r)" % (name, columns, rows_before_app, rows[:3]))

sys.exit(exit_code())
