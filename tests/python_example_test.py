#!/usr/bin/env python3
"""examples/python packed as a user packs it, with and without --cache, and run:
its output, the third-party packages it ships, the ways a Python program ends
(exit code, uncaught exception, os._exit, Ctrl+C), its children (a subprocess
and spawned workers of sys.executable, which is the launcher), its command line
in the C locale, nothing left in TEMP, and a kept copy that its runs never write
to. Then the staging's refusals: an application whose imports the staged tree
would not satisfy, and the shared libraries it leaves to the system.

    python_example_test.py ONEFILE_PACK STAGED_APP_DIRECTORY STAGE_SCRIPT
"""
import http.server
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import threading

PACKER, APP_DIR, STAGE = sys.argv[1:4]
TIMEOUT = 60
TRACEBACK = "Traceback (most recent call last):"

# command, exit code, standard output, last line of standard error (one
# traceback when there is one)
CASES = [
    ("demo", 0, 'json: {"words": 4}\nctypes strlen: 7\n_ctypes from the application: True\n'
     "subprocess shares the prefix: True\nspawned workers: [0, 1, 4, 9, 16]\n", None),
    ("packages", 0, "yaml with libyaml: {'name': 'onefile', 'parts': ['launcher', 'packer']}\n"
     "requests: https://example.org/a%20b?q=%C3%BC\nbrought in: True\n"
     "certificates: /etc/ssl/certs/ca-certificates.crt /usr/lib/ssl/cert.pem\n", None),
    ("exit", 3, "", None),
    ("raise", 1, "", "RuntimeError: the application failed"),
    ("os-exit", 7, "leaving at once\n", None),
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def check_stderr(trace, err, last_line):
    if last_line is None:
        check(err == "", f"{trace}: stderr is empty, not {err!r}")
    else:
        lines = err.splitlines()
        check(err.count(TRACEBACK) == 1 and lines[-1:] == [last_line],
              f"{trace}: stderr is one traceback ending {last_line!r}, not {err!r}")


def tree(directory):
    """Every file below directory with its size."""
    return {os.path.relpath(os.path.join(folder, name), directory):
            os.path.getsize(os.path.join(folder, name))
            for folder, _, names in os.walk(directory) for name in names}


# An application's __main__.py, the folder given with --site-packages (module
# path -> source) and what the staging must say: the text on standard error
# (refused, exit 1) or None, and a text on standard output. Only the last row
# gets past the reading of the sources to the check of the staged tree.
STAGING_CASES = [
    ("import yaml\n", {}, "__main__ imports yaml, installed in /usr/lib/python3/dist-packages "
     "but not shipped: add it with --packages yaml", ""),
    ("def f():\n    import no_such_module\n", {},
     "__main__ imports no_such_module, which /usr/bin/python3 does not have", ""),
    # Debian ships test.support with the standard library, the rest of test/ apart.
    ("from test import support\n", {}, "__main__ imports test, which is left out of the "
     "staged standard library", ""),
    ("import json\ndef f(:\n", {}, "__main__.py cannot be read: invalid syntax", ""),
    ("import greeting\ntry:\n    import no_such_optional\nexcept ImportError:\n    pass\n",
     {"greeting/__init__.py": "import importlib\nimport six\n"
      "importlib.import_module('greeting_' + 'data')\n"},
     "greeting does not import from the staged tree: ModuleNotFoundError: "
     "No module named 'greeting_data'",
     "stage_python: brought in six from /usr/lib/python3/dist-packages (imported by greeting)"),
]


def check_staging(work):
    for number, (main, site, error, out) in enumerate(STAGING_CASES):
        trace = f"staging {number}"
        case = os.path.join(work, f"staging_{number}")
        for path, text in {"app/__main__.py": main,
                           **{"site/" + p: t for p, t in site.items()}}.items():
            os.makedirs(os.path.dirname(os.path.join(case, path)), exist_ok=True)
            with open(os.path.join(case, path), "w") as source:
                source.write(text)
        options = ["--site-packages", os.path.join(case, "site")] if site else []
        stage = os.path.join(case, "stage")
        run = subprocess.run(["/usr/bin/python3", STAGE, "--main",
                              os.path.join(APP_DIR, "python_app.so"), "--app",
                              os.path.join(case, "app"), *options, stage],
                             capture_output=True, text=True, timeout=TIMEOUT)
        check(run.returncode == 1 and error in run.stderr and out in run.stdout,
              f"{trace}: refused with {error!r} and {out!r}, not {run.returncode} "
              f"{run.stderr[-600:]!r} {run.stdout[-300:]!r}")
        check(not os.path.exists(stage), f"{trace}: nothing left staged")


def check_system_libraries(work):
    """The staged tree carries a shared library exactly where the packer would
    collect it: without the libraries staged at its top, the packer adds each of
    them back and leaves none of them to the system."""
    bare = os.path.join(work, "bare")
    subprocess.run(["cp", "-al", APP_DIR, bare], check=True)
    staged = sorted(n for n in os.listdir(bare)
                    if ".so." in n and not n.startswith(("libpython", "python_app")))
    for name in staged:
        os.unlink(os.path.join(bare, name))
    run = subprocess.run([PACKER, "--dry-run", "--main", "python_app.so", "-o",
                          os.path.join(work, "unused"), bare],
                         capture_output=True, text=True, timeout=TIMEOUT)
    added = sorted(line.split()[2] for line in run.stderr.splitlines()
                   if line.startswith("onefile-pack: added "))
    check(added == staged, f"system libraries: the packer adds back {staged}, not {added} "
          f"{run.stderr[-600:]!r}")
    check("runs on glibc 2.35 or later (libpython3.11.so.1.0 needs it)" in run.stderr,
          f"system libraries: the floor is libpython's, not {run.stderr[-300:]!r}")


def check_tls(launcher, environment, work):
    """The shipped _ssl and OpenSSL verify a server by the certificates named in
    the environment, as the README tells users to ship theirs: a local server
    with a certificate of its own, which no system bundle holds."""
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=TIMEOUT)
    server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"https://127.0.0.1:{server.server_address[1]}/"
    environment = {k: v for k, v in environment.items() if not k.lower().endswith("_proxy")}
    by_requests = f"import requests; print(requests.get({url!r}).status_code)"
    by_urllib = f"import urllib.request; print(urllib.request.urlopen({url!r}).status)"
    for program, variables, out in ((by_requests, {}, ""),
                                    (by_requests, {"REQUESTS_CA_BUNDLE": cert}, "200\n"),
                                    (by_urllib, {}, ""),
                                    (by_urllib, {"SSL_CERT_FILE": cert}, "200\n")):
        run = subprocess.run([launcher, "-c", program], env=dict(environment, **variables),
                             capture_output=True, text=True, timeout=TIMEOUT)
        if out:
            passed = run.returncode == 0 and run.stdout == out
        else:
            passed = run.returncode == 1 and "CERTIFICATE_VERIFY_FAILED" in run.stderr
        check(passed, f"tls {program.split()[1]} {variables}: "
              f"{'200' if out else 'certificate refused'}, not {run.returncode} "
              f"{run.stdout!r} {run.stderr[-300:]!r}")
    server.shutdown()


def main():
    work = tempfile.mkdtemp(prefix="python_example_")
    temp = os.path.join(work, "temp")
    cache = os.path.join(work, "cache")
    os.mkdir(temp)
    # The user's PYTHON* settings (PYTHONDONTWRITEBYTECODE above all) would hide
    # what the packed interpreter does by itself.
    environment = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    environment.update(TMPDIR=temp, XDG_CACHE_HOME=cache)
    for mode, options in (("plain", []), ("cache", ["--cache"])):
        launcher = os.path.join(work, "python_app_" + mode)
        # Level 1: the 33 MB pack costs half the time of the default level.
        subprocess.run([PACKER, "-q", "--strict", "--level", "1", *options,
                        "--main", "python_app.so", "-o", launcher, APP_DIR],
                       check=True, timeout=TIMEOUT)
        for command, code, out, last_line in CASES:
            trace = f"{mode} {command}"
            run = subprocess.run([launcher, command], env=environment, capture_output=True,
                                 text=True, timeout=TIMEOUT)
            check(run.returncode == code, f"{trace}: exit code {code}, not {run.returncode}")
            check(run.stdout == out, f"{trace}: stdout {out!r}, not {run.stdout!r}")
            check_stderr(trace, run.stderr, last_line)
            check(os.listdir(temp) == [], f"{trace}: TEMP is empty, not {os.listdir(temp)}")

        # The command line's bytes reach the interpreter as python3 gets them, in
        # any locale: passed on to a subprocess, decoded again the same way.
        program = ("import subprocess, sys; print(ascii(sys.argv[1:]), flush=True); "
                   "subprocess.run([sys.executable, '-c', 'import sys; print(ascii(sys.argv[1:]))'"
                   ", *sys.argv[1:]], check=True)")
        for locale, flags in (("C", []), ("C", ["-X", "utf8=0"]), ("C.UTF-8", ["-X", "utf8=0"])):
            trace = f"{mode} LC_ALL={locale} {' '.join(flags)}"
            runs = [subprocess.run([interpreter, *flags, "-c", program, b"h\xc3\xa9", b"\xff"],
                                   env=dict(environment, LC_ALL=locale), capture_output=True,
                                   timeout=TIMEOUT)
                    for interpreter in (launcher, "/usr/bin/python3")]
            check(runs[0].returncode == 0 and runs[0].stdout == runs[1].stdout,
                  f"{trace}: the arguments as python3 has them, {runs[1].stdout!r}, not "
                  f"{runs[0].stdout!r} {runs[0].stderr[-200:]!r}")

        if mode == "plain":
            check_tls(launcher, environment, work)

        # Ctrl+C at the launcher: one KeyboardInterrupt, and the launcher ends
        # by the signal, as the interpreter itself ends on one it did not catch.
        trace = f"{mode} SIGINT"
        child = subprocess.Popen([launcher, "wait"], env=environment, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(child.stdout.readline() == "waiting\n", f"{trace}: the application started")
        child.send_signal(signal.SIGINT)
        try:
            out, err = child.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
        check(child.returncode == -signal.SIGINT,
              f"{trace}: ended by SIGINT, not with {child.returncode}")
        check_stderr(trace, err, "KeyboardInterrupt")
        check(os.listdir(temp) == [], f"{trace}: TEMP is empty, not {os.listdir(temp)}")

    # Its bytecode came compiled: no run wrote a .pyc, or anything, into the kept
    # copy, which holds what was packed and the launcher's own dot-files.
    keys = [os.path.join(folder, name) for folder, names, _ in os.walk(cache)
            for name in names if os.path.isfile(os.path.join(folder, name, "python_app.so"))]
    check(len(keys) == 1, f"cache: one kept copy, not {keys}")
    if keys:
        kept = {path: size for path, size in tree(keys[0]).items() if not path.startswith(".")}
        packed = tree(APP_DIR)
        check(kept == packed, f"cache: the kept copy holds what was packed, not also "
              f"{sorted(set(kept) - set(packed))[:5]}, changed "
              f"{sorted(p for p in packed if kept.get(p) != packed[p])[:5]}")
    check_staging(work)
    check_system_libraries(work)
    # A kept copy may be read-only.
    subprocess.run(["chmod", "-R", "u+w", work], check=True)
    subprocess.run(["rm", "-rf", work], check=True)
    if failures:
        sys.exit(f"{len(failures)} checks failed")
    print("ok")


if __name__ == "__main__":
    main()
