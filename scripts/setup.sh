#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine, as root, and checks it.
# Safe to run again: each step first looks whether its result is already there.
set -euo pipefail

DEPS=${ONEFILE_DEPS:-/opt/onefile-deps}
ZSTD_MINGW=$DEPS/zstd-mingw
ZSTD_NATIVE=$DEPS/zstd-native
TCL_MINGW=$DEPS/tcl-mingw

packages=(
  g++ cmake ninja-build make clang-format
  zstd libzstd-dev googletest libgtest-dev
  libmd-dev # the packer's SHA-256 (the --cache key), linked in statically
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 dpkg-dev libstb-dev python3 python3-pefile
  clang libclang-rt-14-dev
  osslsigncode openssl
  debootstrap
  xvfb xdotool x11-utils imagemagick
  python3-dev patchelf # examples/python: Debian's CPython, embedded; run paths of what it ships
  python3-yaml python3-requests # examples/python: the third-party packages it ships
  strace # tests: a system call refused, as an old kernel or a seccomp profile refuses it
  tini dumb-init # tests: a --cache launcher behind a container's init
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's source packages: a deb-src entry for each deb entry the machine already
# uses, unless the source of package $1 can be found already.
add_deb_src() {
  local src_list=/etc/apt/sources.list.d/onefile-deb-src.sources
  if apt-get source --print-uris "$1" >/dev/null 2>&1; then
    return
  fi
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$src_list" ] && continue
      sed -n '/^Types:.*\bdeb\b/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/'
      echo
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /Types: deb-src\nURIs: /' || true
    fi
  } >"$src_list.tmp"
  # The classic one-line form needs the long form's fields spelled out.
  python3 - "$src_list.tmp" "$src_list" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
out = []
for line in lines:
    if line.startswith("URIs: ") and len(line.split()) > 2:
        parts = line.split()
        out += ["URIs: " + parts[1], "Suites: " + parts[2], "Components: " + " ".join(parts[3:])]
    else:
        out.append(line)
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
  rm -f "$src_list.tmp"
  apt-get update -qq
}

# libzstd for MinGW, and a static one with worker threads for the native packer
# (Debian's own libzstd.a has none), built from Debian's own source package of
# the same version.
zstd_version=$(dpkg-query -W -f='${Version}' libzstd-dev)
if [ "$(cat "$ZSTD_MINGW/.version" 2>/dev/null)" != "$zstd_version" ] ||
  [ "$(cat "$ZSTD_NATIVE/.version" 2>/dev/null)" != "$zstd_version" ]; then
  echo "setup: building libzstd $zstd_version for MinGW-w64 and the native packer"
  add_deb_src libzstd
  work=$(mktemp -d)
  # The installed version first; a mirror may lack it (security updates), so then any other.
  fetched=
  for v in "$zstd_version" $(apt-cache showsrc libzstd | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$work" && apt-get source -qq --download-only "libzstd=$v" >/dev/null 2>&1); then
      fetched=$v
      break
    fi
    rm -f "$work"/*
  done
  [ -n "$fetched" ] || { echo "setup: no source of libzstd could be fetched" >&2; exit 1; }
  (cd "$work" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  cmake -S "$work/src/build/cmake" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$ZSTD_MINGW" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF >/dev/null
  cmake --build "$work/build" >/dev/null
  cmake --install "$work/build" >/dev/null
  echo "$zstd_version" >"$ZSTD_MINGW/.version"
  cmake -S "$work/src/build/cmake" -B "$work/native" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$ZSTD_NATIVE" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=ON >/dev/null
  cmake --build "$work/native" >/dev/null
  cmake --install "$work/native" >/dev/null
  echo "$zstd_version" >"$ZSTD_NATIVE/.version"
  rm -rf "$work"
fi

# Tcl 8.6 for MinGW-w64, from Debian's source package: examples/tcl ships it to
# windows, and its test runs a part of Tcl's own test files (kept beside it). The
# build takes minutes; it is kept under $DEPS (remove tcl-mingw there to build anew).
if [ ! -f "$TCL_MINGW/.version" ]; then
  add_deb_src tcl8.6
  tcl_version=$(apt-cache showsrc tcl8.6 | sed -n 's/^Version: //p' | sort -rV | head -n 1)
  echo "setup: building Tcl $tcl_version for MinGW-w64"
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq --download-only "tcl8.6=$tcl_version" >/dev/null 2>&1) ||
    { echo "setup: no source of tcl8.6 could be fetched" >&2; exit 1; }
  (cd "$work" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  mkdir "$work/build"
  started=$SECONDS
  (cd "$work/build" &&
    "$work/src/win/configure" --host=x86_64-w64-mingw32 --enable-64bit --prefix="$TCL_MINGW" &&
    # cat32.exe: what Tcl's pipe tests run.
    make -j"$(nproc)" binaries cat32.exe &&
    # The data files are copied here: the install would run a native tclsh for them.
    make install-binaries install-libraries TCL_EXE=true &&
    cp cat32.exe "$TCL_MINGW/bin/") >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; echo "setup: the Tcl build failed" >&2; exit 1; }
  echo "setup: Tcl built in $((SECONDS - started)) s"
  cp -r "$work/src/library/tzdata" "$work/src/library/msgs" "$TCL_MINGW/lib/tcl8.6/"
  rm -rf "$TCL_MINGW/tests"
  cp -r "$work/src/tests" "$TCL_MINGW/tests"
  echo "$tcl_version" >"$TCL_MINGW/.version"
  rm -rf "$work"
fi

# Checks: what the builds rely on is really there.
# Every command that the builds, the tests and the two README commands call.
for tool in g++ clang clang++ cmake ctest ninja zstd python3 objcopy clang-format \
  x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres \
  x86_64-w64-mingw32-objdump x86_64-w64-mingw32-ar wine wineserver osslsigncode openssl cpack \
  debootstrap; do
  command -v "$tool" >/dev/null || { echo "setup: $tool is missing" >&2; exit 1; }
done
for lib in "$ZSTD_MINGW/lib/libzstd.a" "$ZSTD_NATIVE/lib/libzstd.a" "$TCL_MINGW/bin/tcl86.dll" \
  "$TCL_MINGW/bin/tclsh86.exe" "$TCL_MINGW/bin/cat32.exe" "$TCL_MINGW/tests/all.tcl"; do
  [ -f "$lib" ] || { echo "setup: $lib is missing" >&2; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "setup: googletest sources are missing" >&2; exit 1; }
echo "setup: ready"
