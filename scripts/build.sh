#!/usr/bin/env bash
# Builds both targets: out/native, out/windows (MinGW-w64), out/sanitize (native
# under AddressSanitizer and UndefinedBehaviorSanitizer) and out/fuzz (the
# libFuzzer targets, with clang), each the preset of its name in
# CMakePresets.json. Arguments name a subset: scripts/build.sh native windows.
# The native tree comes first: its onefile-pack packs the windows tree's launchers.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- native windows sanitize fuzz
fi
trees=("$@")

for tree in "${trees[@]}"; do
  case $tree in
    native | windows | sanitize | fuzz) ;;
    *) echo "unknown build tree $tree" >&2; exit 2 ;;
  esac
  # Configured once; the build itself configures again when a CMake file changes.
  [ -f "out/$tree/build.ninja" ] || cmake --preset "$tree" >/dev/null
done
for tree in "${trees[@]}"; do
  dir=out/$tree
  echo "== building $dir"
  if ! cmake --build --preset "$tree" >"$dir/build.log" 2>&1; then
    grep -v '^\[' "$dir/build.log" | tail -60
    echo "build of $dir failed" >&2
    exit 1
  fi
done
