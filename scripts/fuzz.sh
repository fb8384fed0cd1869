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
run() { # target, corpus, extra flags
  local target=$1 corpus=$2
  shift 2
  TMPDIR=$PWD/$dir/scratch "$dir/$target" -max_total_time="$seconds" -timeout=10 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" "$@" \
    "$dir/corpus/$corpus" "tests/fuzz/corpus/$corpus" >"$dir/$target.log" 2>&1
}

status=0
run payload_fuzzer payload -dict=tests/fuzz/payload.dict &
first=$!
run path_spec_fuzzer path_spec -dict=tests/fuzz/path_spec.dict || status=1
run command_line_fuzzer command_line || status=1
wait "$first" || status=1
run pe_resources_fuzzer pe_resources || status=1
run launcher_file_fuzzer launcher_file -max_len=1048576 || status=1
for target in payload_fuzzer path_spec_fuzzer command_line_fuzzer pe_resources_fuzzer \
  launcher_file_fuzzer; do
  echo "== $target: $(grep -E '^(Done|==FINDING==|SUMMARY)' "$dir/$target.log" | tail -2 | tr '\n' ' ')"
done
ls "$dir/findings"
exit $status
