#!/usr/bin/env bash
# Fails when any tracked C++ file differs from what clang-format (with the
# tree's .clang-format) would make of it, and names each such file with the
# lines that would change. Fix the drift with:
#   git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i
# Exits 0 when every file is formatted, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed (scripts/deps.sh)" >&2; exit 1; }
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
