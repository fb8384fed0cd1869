#!/usr/bin/env python3
"""The installed packer on an older system than the one it was built on: in a
Debian 11 root (glibc 2.31, made once with debootstrap and kept in ROOT), the
installation packs the example application for both targets, and the native
launchers it makes run there. The .deb that cpack makes installs there with dpkg,
its dependencies met by the root's own packages, and its packer packs and runs
the example; it is purged afterwards.

  old_glibc_test.py ROOT BUILD WINDOWS_BUILD

Needs root (chroot, a private mount of /proc). Exit 0 on success, 77 (skipped)
when debootstrap or the windows tree is missing, or when not run as root."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, exit_code, run  # noqa: E402

root, build, windows_build = sys.argv[1:4]
windows_app = os.path.join(windows_build, "apps", "hello")


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


if os.geteuid() != 0:
    skip("chroot needs root")
if not os.path.exists(os.path.join(windows_app, "hello.dll")):
    skip("the windows tree is not built: " + windows_app)
if not os.path.isdir(root):
    debootstrap = shutil.which("debootstrap") or "/usr/sbin/debootstrap"
    if not os.path.exists(debootstrap):
        skip("no debootstrap to make " + root)
    # Made beside its place and moved in whole, so that a cut-short run leaves
    # nothing that a later one would take for a root.
    partial = root + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    print("making %s (a few minutes, once)" % root, flush=True)
    done = subprocess.run([debootstrap, "--variant=minbase", "bullseye", partial,
                           "http://deb.debian.org/debian"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=1200)
    if done.returncode != 0:
        sys.exit("debootstrap failed:\n" + done.stdout.decode("utf-8", "replace")[-2000:])
    os.rename(partial, root)


CHROOT = ('exec chroot "$0" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/home '
          '/bin/sh -c "$1"')


def in_root(script):
    """Runs a shell script in the root, with a /proc of its own that ends with it."""
    def shell(command):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    code, out = shell(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t proc proc "$0/proc" && ' + CHROOT, root, script])
    if "cannot change root filesystem propagation" not in out:
        return code, out
    # Inside a chroot whose / is no mount point (a fresh build root) no private mount
    # namespace can be had: /proc is mounted for the run and taken away after it.
    try:
        return shell(["sh", "-c", 'mount -t proc proc "$0/proc" && ' + CHROOT.replace(
            "exec ", "", 1), root, script])
    finally:
        subprocess.run(["umount", os.path.join(root, "proc")], stderr=subprocess.DEVNULL)


code, out = in_root("/lib/x86_64-linux-gnu/libc.so.6 | head -1")
print("the root's glibc: " + out.strip())
check(code == 0 and "release version 2.31" in out, "the root has glibc 2.31")

work = tempfile.mkdtemp(prefix="onefile-old-", dir=os.path.join(root, "tmp"))
inside = "/tmp/" + os.path.basename(work)
try:
    code, out = run(["cmake", "--install", build, "--prefix", os.path.join(work, "prefix")])
    check(code == 0, "installed the packer into the root")
    shutil.copytree(os.path.join(build, "apps", "hello"), os.path.join(work, "native-app"))
    shutil.copytree(windows_app, os.path.join(work, "windows-app"))
    packer = inside + "/prefix/bin/onefile-pack"
    cases = [
        ("native", "%s --main hello.so -o %s/hello %s/native-app" % (packer, inside, inside)),
        ("native --cache", "%s --cache --main hello.so -o %s/cached %s/native-app"
         % (packer, inside, inside)),
        ("windows", "%s --target windows --main hello.dll -o %s/hello.exe %s/windows-app"
         % (packer, inside, inside)),
    ]
    for name, script in cases:
        code, out = in_root(script)
        check(code == 0 and "packed" in out, "%s: the packer packs in the root: %s"
              % (name, out.strip()[-300:]))
    code, out = in_root("%s --list %s/hello.exe" % (packer, inside))
    check(code == 0 and "target: windows" in out, "the packer lists the windows launcher")
    # A --cache launcher twice: the second run starts from the kept files.
    for launcher in ("hello", "cached", "cached"):
        code, out = in_root("HOME=%s/home %s/%s Ada fr" % (inside, inside, launcher))
        check(code == 0 and "Bonjour, Ada!" in out,
              "%s: the launcher runs in the root: %r" % (launcher, out[-200:]))

    # The .deb, installed with dpkg as a user of Debian 11 would.
    code, out = run(["cpack", "-G", "DEB", "-B", os.path.join(work, "cpack")], cwd=build)
    debs = [name for name in os.listdir(os.path.join(work, "cpack")) if name.endswith(".deb")]
    check(code == 0 and len(debs) == 1, "cpack made a .deb" + (": " + out[-300:] if code else ""))
    if debs:
        deb = "%s/cpack/%s" % (inside, debs[0])
        code, out = in_root("PATH=/usr/sbin:/sbin:$PATH dpkg -i %s" % deb)
        check(code == 0, "dpkg installs the .deb in the root: %s" % out.strip()[-400:])
        code, out = in_root("onefile-pack --main hello.so -o %s/from-deb %s/native-app && "
                            "HOME=%s/home %s/from-deb Ada fr" % (inside, inside, inside, inside))
        check(code == 0 and "Bonjour, Ada!" in out,
              "the installed package's packer packs, its launcher runs: %r" % out[-200:])
        in_root("PATH=/usr/sbin:/sbin:$PATH dpkg --purge onefile")
finally:
    shutil.rmtree(work, ignore_errors=True)

sys.exit(exit_code())
