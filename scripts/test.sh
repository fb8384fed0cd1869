#!/usr/bin/env bash
# Set-up, then every test on both targets: windows (under wine), native, native
# under the sanitizers, and a short run of each fuzz target; the C++ files' layout
# counts as one more. Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Wine maps file names and console text through the Unix locale: without a UTF-8
# one (a fresh machine has no LANG at all) non-ASCII names cannot be made.
export LC_ALL=C.UTF-8

./scripts/setup.sh || exit 1
./scripts/build.sh || exit 1

export WINEDEBUG=-all
# A persistent, warmed-up wineserver: otherwise wine's background services inherit
# ctest's output pipe and each test process starts slowly.
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

passed=0
failed=0
echo "== clang-format"
if ./scripts/check-format.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
for dir in out/windows out/native out/sanitize out/fuzz; do
  [ -d "$dir" ] || continue
  echo "== tests in $dir"
  log=$root/$dir/ctest.log
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 900) 2>&1 | tee "$log"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$summary" ]; then
    echo "no ctest summary in $dir"
    failed=$((failed + 1))
    continue
  fi
  total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
  bad=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
