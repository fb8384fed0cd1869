#!/usr/bin/env python3
"""A windows launcher signed after packing: osslsigncode signs it with a test
certificate made here, verifies it, the signed launcher runs under wine and
--list still reads it; a changed payload byte breaks the signature.

  signing_test.py PACKER WINDOWS_APP_DIR   (the example application, hello.dll)"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code, run  # noqa: E402

packer, app = sys.argv[1:3]

if not os.path.exists(os.path.join(app, "hello.dll")):
    print("skipped: the windows tree is not built: " + app)
    sys.exit(77)

with tempfile.TemporaryDirectory(prefix="onefile-signing-") as work:
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    code, out = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                     "-out", cert, "-days", "2", "-subj", "/CN=onefile test signer",
                     "-addext", "extendedKeyUsage=codeSigning"])
    check(code == 0, "a test certificate" + (": " + out[-200:] if code else ""))
    launcher, signed = os.path.join(work, "hello.exe"), os.path.join(work, "signed.exe")
    code, out = run([packer, "-q", "--target", "windows", "--main", "hello.dll", "--company",
                     "Example Company", "-o", launcher, app])
    check(code == 0, "packed" + (": " + out if code else ""))
    code, out = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Hello",
                     "-in", launcher, "-out", signed])
    check(code == 0, "signed" + (": " + out[-300:] if code else ""))
    code, out = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
    verified = code == 0 and "Signature verification: ok" in out
    check(verified, "verified" + ("" if verified else ": " + out[-300:]))

    env = dict(os.environ, WINEDEBUG="-all")
    code, out = run(["wine", signed, "Ada", "de"], env=env, cwd=work)
    check(code == 0 and "Ada!" in out, "the signed launcher runs: %r" % out[:60])
    code, out = run([packer, "--list", signed])
    check(code == 0 and "company: Example Company" in out and "hello.dll" in out,
          "--list reads the signed launcher")

    # The payload lies inside what the signature covers.
    with open(signed, "rb") as f:
        data = bytearray(f.read())
    at = data.index(b"QZV") + 100
    data[at] ^= 0xFF
    tampered = os.path.join(work, "tampered.exe")
    with open(tampered, "wb") as f:
        f.write(data)
    code, out = run(["osslsigncode", "verify", "-CAfile", cert, "-in", tampered])
    check(code != 0, "a changed payload byte fails verification")

sys.exit(exit_code())
