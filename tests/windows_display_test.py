#!/usr/bin/env python3
"""A windows launcher as a person sees it, under wine on a virtual display
(Xvfb): a damaged launcher started without standard handles, as Explorer starts
a program, shows its error in a message box titled with the product text and
waits for it to be closed; with a usable standard error, and as a console
launcher, it only writes the line and ends by itself. A start that unpacks for
long shows a progress window, which closes itself once the application runs.
Screenshots of the box and the window go to WORK_DIR.

Its own display and its own wine prefix: a wineserver started without a display
would put every window on a desktop nobody sees.

  windows_display_test.py PACKER WINDOWS_LAUNCHER_IMAGE PROBE_DLL SPLASH_PNG WORK_DIR"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code  # noqa: E402

packer, image, probe, splash_png, work = sys.argv[1:6]
WAIT = 90  # seconds for anything that should happen: more means it never will

tools = ["Xvfb", "xdotool", "xwininfo", "import", "identify", "wine", "wineserver"]
missing = [tool for tool in tools if shutil.which(tool) is None]
if missing or not os.path.exists(image):
    print("skipped: needs %s and the windows tree" % ", ".join(missing or ["(all there)"]))
    sys.exit(77)

os.makedirs(work, exist_ok=True)


def start_display():
    """Xvfb on a free display number, which it reports itself."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


display_server, display = start_display()
env = dict(os.environ, DISPLAY=display, WINEPREFIX=os.path.join(work, "wineprefix"),
           WINEDEBUG="-all", LC_ALL="C.UTF-8")
started = []  # every process this test starts, ended by its id at the end


def start(argv, **options):
    process = subprocess.Popen(argv, env=options.pop("env", env), cwd=work,
                               stdin=subprocess.DEVNULL, **options)
    started.append(process)
    return process


def windows_titled(title):
    done = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=WAIT)
    return done.stdout.decode().split()


def wait_for(condition, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return None


def screenshot(window, name):
    """True once a picture of the window, drawn (more than a few colours), is saved."""
    target = os.path.join(work, name)
    for _ in range(10):
        time.sleep(0.3)  # the window paints itself after it appears
        try:
            # A window that closes while it is taken can leave import waiting.
            subprocess.run(["import", "-window", window, target], env=env, timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            continue
        colours = subprocess.run(["identify", "-format", "%k", target], env=env, timeout=WAIT,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        if colours.strip().isdigit() and int(colours) > 8:
            return True
    return False


def size_of(window):
    done = subprocess.run(["xwininfo", "-id", window], env=env, stdout=subprocess.PIPE,
                          timeout=WAIT)
    fields = dict(line.strip().split(": ", 1) for line in done.stdout.decode().splitlines()
                  if ": " in line)
    return int(fields.get("Width", 0)), int(fields.get("Height", 0))


def pack(name, product, *options):
    launcher = os.path.join(work, name)
    done = subprocess.run([packer, "-q", "--target", "windows", "--launcher", image, "--product",
                           product, "-o", launcher, *options], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    check(done.returncode == 0, "packed %s (%s)" % (name, done.stdout.decode().strip()))
    return launcher


def without_handles(launcher, **options):
    """As Explorer starts a program: no standard handles at all."""
    return start(["wine", "start", "/wait", "/unix", launcher], stdout=subprocess.DEVNULL,
                 **options)


try:
    # The prefix is made once, with this display, and kept for the next run.
    subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    garbage = os.path.join(work, "garbage")
    with open(garbage, "w") as f:
        f.write("no payload here\n")
    damaged = pack("damaged.exe", "Damaged Tool", "--payload", garbage)
    line = "Error, couldn't find attached data header."

    # Standard error usable: the line, the exit code, and never a window.
    process = start(["wine", damaged], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=WAIT)
    check(process.returncode == 2 and out.decode().replace("\r", "") == line + "\n",
          "standard handles usable: the line, exit code 2, no click waited for (%d, %r)" %
          (process.returncode, out))
    check(not windows_titled("Damaged Tool"), "standard handles usable: no message box")

    # No standard handles: the box, titled with the product text, waits for a person.
    trace = open(os.path.join(work, "message_box_trace.txt"), "wb")
    boxed = without_handles(damaged, stderr=trace, env=dict(env, WINEDEBUG="+msgbox"))
    found = wait_for(lambda: windows_titled("Damaged Tool"))
    check(found is not None, "no standard handles: a message box titled with the product")
    if found:
        box = found[0]
        check(boxed.poll() is None, "the launcher waits while the box is open")
        check(screenshot(box, "message_box.png"), "screenshot of the box: message_box.png")
        subprocess.run(["xdotool", "key", "--window", box, "Return"], env=env, timeout=WAIT,
                       stderr=subprocess.DEVNULL)
        code = boxed.wait(timeout=WAIT)
        check(code == 2, "closed with Return: the launcher ends with exit code 2 (%d)" % code)
    trace.close()
    shown = open(os.path.join(work, "message_box_trace.txt"), "rb").read().decode("utf-8", "replace")
    check(('L"%s"' % line) in shown, "the box shows the error line (wine's msgbox trace)")

    # The console launcher writes lines only, whatever its handles.
    console = pack("damaged-console.exe", "Console Tool", "--console", "--payload", garbage)
    quiet = without_handles(console, stderr=subprocess.DEVNULL)
    code = quiet.wait(timeout=WAIT)
    check(code == 2 and not windows_titled("Console Tool"),
          "console launcher without handles: exit code 2, no box (%d)" % code)

    # A long start: many files, which wine writes slowly.
    app = os.path.join(work, "app")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copy(probe, app)
    for i in range(600):
        folder = os.path.join(app, "d%d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%d.txt" % i), "w") as f:
            f.write(("text %d\n" % i) * (200 + i % 1000))
    # Media that does not compress, so that the bar moves with the payload's bytes.
    with open(os.path.join(app, "media.bin"), "wb") as f:
        f.write(os.urandom(128 << 20))  # long enough to be seen on an idle machine too
    slow = pack("slow.exe", "Slow Tool", "--main", "probe.dll", app)
    running = os.path.join(work, "running.txt")
    if os.path.exists(running):
        os.unlink(running)
    run = start(["wine", slow, "sleep", "8000", "Z:" + running.replace("/", "\\")],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    found = wait_for(lambda: windows_titled("Slow Tool"))
    check(found is not None, "slow start: a progress window titled with the product")
    if found:
        window = found[0]
        width, height = size_of(window)
        check(width >= 300 and height >= 80, "the window's size: %dx%d" % (width, height))
        check(screenshot(window, "progress_window.png"),
              "screenshot of the window: progress_window.png")
    check(wait_for(lambda: os.path.exists(running)) is not None, "the application runs")
    check(wait_for(lambda: not windows_titled("Slow Tool"), 10) is not None and run.poll() is None,
          "the window has closed while the application still runs")
    out, err = run.communicate(timeout=WAIT)
    check(run.returncode == 0 and err == b"",
          "slow start: exit code 0, nothing on standard error (%d, %r)" % (run.returncode, err))

    # The same start with a splash image (256x256) above the bar.
    splashed = pack("splash.exe", "Splash Tool", "--main", "probe.dll", "--splash", splash_png, app)
    run = start(["wine", splashed], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    found = wait_for(lambda: windows_titled("Splash Tool"))
    check(found is not None, "--splash: the progress window")
    if found:
        width, height = size_of(found[0])
        check(width >= 380 and height >= 256 + 80,
              "--splash: the window holds the image above the bar: %dx%d" % (width, height))
        # Its start may end before a loaded machine has taken the picture: the window's
        # size above shows the image is there.
        check(screenshot(found[0], "splash_window.png") or not windows_titled("Splash Tool"),
              "screenshot of the window, or it closed first: splash_window.png")
    out, err = run.communicate(timeout=WAIT)
    check(run.returncode == 0, "--splash: exit code 0 (%d)" % run.returncode)
finally:
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    display_server.terminate()
    display_server.wait(timeout=WAIT)

sys.exit(exit_code())
