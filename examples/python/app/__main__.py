"""An application shipped as one file: the standard library, a C extension
module from lib-dynload, a child interpreter and a pool of spawned workers, all
from the interpreter packed with it; third-party packages shipped beside it.
Other commands end in each of the ways a Python program can end."""
import _ctypes
import ctypes
import json
import multiprocessing
import os
import subprocess
import sys
import time

import tasks


def demo():
    print("json:", json.dumps({"words": tasks.count_words("one file, one run")}))
    # ctypes is _ctypes.*.so from lib-dynload, with the libffi packed beside it.
    libc = ctypes.CDLL(None)
    print("ctypes strlen:", libc.strlen(b"onefile"))
    print("_ctypes from the application:", _ctypes.__file__.startswith(sys.prefix + os.sep))
    # sys.executable is the launcher: started from here, it runs the script.
    child = subprocess.run([sys.executable, tasks.__file__], capture_output=True, text=True,
                           check=True)
    print("subprocess shares the prefix:", child.stdout.strip() == sys.prefix)
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        print("spawned workers:", pool.map(tasks.square, range(5)))


def packages():
    # Shipped with --packages yaml,requests: requests brought urllib3, idna,
    # certifi, chardet and charset_normalizer with it, and urllib3 brought six
    # (Debian's urllib3 imports it instead of its own copy).
    import requests
    import yaml

    document = yaml.load("name: onefile\nparts: [launcher, packer]\n", Loader=yaml.CSafeLoader)
    print("yaml with libyaml:", document)
    print("requests:", requests.Request("GET", "https://example.org/a b", params={"q": "ü"})
          .prepare().url)
    brought = ["urllib3", "idna", "certifi", "charset_normalizer", "six", "yaml._yaml"]
    print("brought in:", all(sys.modules[name].__file__.startswith(sys.prefix + os.sep)
                             for name in brought))
    # CA certificates are the system's: the interpreter's OpenSSL looks for them
    # in its own folders, and Debian's certifi names the system's bundle.
    import certifi
    import ssl
    print("certificates:", certifi.where(), ssl.get_default_verify_paths().openssl_cafile)


def wait():
    print("waiting", flush=True)
    time.sleep(60)


def os_exit():
    print("leaving at once", flush=True)
    os._exit(7)


def fail():
    raise RuntimeError("the application failed")


COMMANDS = {"demo": demo, "packages": packages, "wait": wait, "os-exit": os_exit, "raise": fail,
            "exit": lambda: sys.exit(3)}

if __name__ == "__main__":
    COMMANDS[sys.argv[1] if len(sys.argv) > 1 else "demo"]()
