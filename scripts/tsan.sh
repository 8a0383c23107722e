#!/usr/bin/env bash
# Runs the coder's threaded tests (workspaces coding at once on several
# threads, and packing one input on several) under ThreadSanitizer:
# configures the tsan preset, builds only lzh_tests and runs the
# WorkspaceTest, ThreadedPack and StreamPack cases (about a minute). Exits
# with their status.
# Knobs: JOBS (2), SE_BUILD_PREFIX (build/<prefix>tsan).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$se_root"
dir=$(se_build_dir tsan)
mkdir -p "$(dirname "$dir")"
cmake --preset tsan -B "$dir" -Wno-dev >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --target lzh_tests -j "$se_jobs" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; exit 1; }
TSAN_OPTIONS=halt_on_error=1 "$dir/tests/lzh/lzh_tests" --gtest_filter='WorkspaceTest.*:ThreadedPack.*:StreamPack*'
