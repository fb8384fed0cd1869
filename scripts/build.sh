#!/usr/bin/env bash
# Builds both targets: out/windows (MinGW-w64), out/native, and out/sanitize
# (native under AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

configure() { # dir, extra cmake arguments
  local dir=$1
  shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

configure out/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
configure out/native
configure out/sanitize -DONEFILE_SANITIZE=ON
for dir in out/windows out/native out/sanitize; do
  echo "== building $dir"
  if ! cmake --build "$dir" >"$dir/build.log" 2>&1; then
    grep -v '^\[' "$dir/build.log" | tail -60
    echo "build of $dir failed" >&2
    exit 1
  fi
done
