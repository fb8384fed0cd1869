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
# "passed failed" from ctest's own record of a run (the test preset's JUnit
# file). A test skipped by its own word counts as passed, as ctest's summary
# counts it; one that did not run for another reason (no executable, a fixture
# failed) counts as failed, as there.
count_results() {
  python3 -c 'import sys, xml.etree.ElementTree as junit
cases = junit.parse(sys.argv[1]).getroot().findall("testcase")
def passed(case):
    skipped = case.find("skipped")
    return case.get("status") == "run" or (
        case.get("status") == "notrun" and skipped is not None
        and skipped.get("message", "").startswith("SKIP_"))
good = sum(1 for case in cases if passed(case))
print(good, len(cases) - good)' "$1"
}
for tree in windows native sanitize fuzz; do
  dir=out/$tree
  [ -d "$dir" ] || continue
  echo "== tests in $dir"
  results=$root/$dir/ctest-results.xml
  rm -f "$results"
  ctest --preset "$tree" 2>&1 | tee "$root/$dir/ctest.log"
  if ! counts=$(count_results "$results" 2>/dev/null); then
    echo "no ctest results in $dir"
    failed=$((failed + 1))
    continue
  fi
  read -r good bad <<<"$counts"
  passed=$((passed + good))
  failed=$((failed + bad))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
