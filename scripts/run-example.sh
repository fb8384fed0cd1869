#!/usr/bin/env bash
# The main job: set-up, build, pack the example application for both targets
# with onefile-pack, and run both launchers (the windows one under wine).
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine maps file names and console text through the Unix locale: without a UTF-8
# one (a fresh machine has no LANG at all) non-ASCII names cannot be made.
export LC_ALL=C.UTF-8

./scripts/setup.sh
./scripts/build.sh native windows

pack=out/native/bin/onefile-pack
mkdir -p out/example
echo "== packing examples/hello"
"$pack" --target native --main hello.so -o out/example/hello out/native/apps/hello
"$pack" --target windows --main hello.dll --company "Example Company" --product "Hello" \
  -o out/example/hello.exe out/windows/apps/hello
ls -l out/example/hello out/example/hello.exe

echo "== running the native launcher: out/example/hello Ada fr"
status=0
out/example/hello Ada fr || status=$?
echo "exit code $status"

echo "== running the windows launcher under wine: out/example/hello.exe Ada de"
export WINEDEBUG=-all
status=0
wine out/example/hello.exe Ada de </dev/null || status=$?
echo "exit code $status"
