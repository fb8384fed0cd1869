#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format says;
# names each file that is not, with the lines that differ. scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
find . \( -path ./out -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
  -print0 | xargs -0 -r clang-format --dry-run --Werror
