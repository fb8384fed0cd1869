#!/usr/bin/env bash
# Builds both targets: out/native, out/windows (MinGW-w64), out/sanitize (native
# under AddressSanitizer and UndefinedBehaviorSanitizer) and out/fuzz (the
# libFuzzer targets, with clang). Arguments name a subset: scripts/build.sh
# native windows. The native tree comes first: its onefile-pack packs the
# windows tree's launchers.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- native windows sanitize fuzz
fi
trees=("$@")

configure() { # dir, extra cmake arguments
  local dir=$1
  shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

for tree in "${trees[@]}"; do
  case $tree in
    windows) configure out/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ;;
    native) configure out/native ;;
    sanitize) configure out/sanitize -DONEFILE_SANITIZE=ON ;;
    fuzz) configure out/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DONEFILE_FUZZ=ON ;;
    *) echo "unknown build tree $tree" >&2; exit 2 ;;
  esac
done
for tree in "${trees[@]}"; do
  dir=out/$tree
  echo "== building $dir"
  if ! cmake --build "$dir" >"$dir/build.log" 2>&1; then
    grep -v '^\[' "$dir/build.log" | tail -60
    echo "build of $dir failed" >&2
    exit 1
  fi
done
