#!/usr/bin/env bash
# A longer fuzz run than the one scripts/test.sh makes: each fuzz target for
# SECONDS (default 600), two at a time, over the checked-in corpus and the one
# grown in out/fuzz. Findings are written to out/fuzz/tests/fuzz/findings/; copy
# each into the target's tests/fuzz/corpus/ directory once it is mended, so that
# every later run replays it.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
./scripts/setup.sh >/dev/null
./scripts/build.sh fuzz

dir=out/fuzz/tests/fuzz
run() { # target: its run script, made by tests/fuzz/CMakeLists.txt with every flag
  sh "$dir/run_$1.sh" "$seconds" >"$dir/$1.log" 2>&1
}

status=0
run payload_fuzzer &
first=$!
run path_spec_fuzzer || status=1
run command_line_fuzzer || status=1
wait "$first" || status=1
run pe_resources_fuzzer || status=1
run launcher_file_fuzzer || status=1
for target in payload_fuzzer path_spec_fuzzer command_line_fuzzer pe_resources_fuzzer \
  launcher_file_fuzzer; do
  echo "== $target: $(grep -E '^(Done|==FINDING==|SUMMARY)' "$dir/$target.log" | tail -2 | tr '\n' ' ')"
done
ls "$dir/findings"
exit $status
