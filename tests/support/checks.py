"""What the scripted tests share: a check that prints one line per finding and
remembers failures, and a run of a program with its output as text."""
import subprocess

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(argv, env=None, cwd=None):
    """Exit code and standard output and error together, carriage returns removed."""
    done = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", "")


def exit_code():
    return 1 if failures else 0
