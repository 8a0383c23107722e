#!/usr/bin/env bash
# Runs one command-line case in a fresh empty folder and compares what it
# printed (a transcript of the sepack commands it ran: their stdout, stderr
# and exit codes) with the expected file beside it.
#
#   run-case.sh CASE.sh    (SEPACK and FIXTURES must be set; see CMakeLists.txt)
#
# A case that exits 77 is skipped (it prints why on stderr).
# Set SEPACK_CLI_UPDATE=1 to rewrite the expected file from the actual output
# after checking the difference by eye.
set -u
case_file=$(realpath "$1")
expected="${case_file%.sh}.expected"
work=$(mktemp -d "${TMPDIR:-/tmp}/sepack-cli.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

export CASE_DIR=$(dirname "$case_file")
cd "$work" || exit 1
bash "$case_file" >"$work.out" 2>"$work.err"
status=$?
actual=$(cat "$work.out")
rm -f "$work.out"
if [ "$status" -eq 77 ]; then
  # The case needs something this build or machine lacks; it says what.
  cat "$work.err"
  rm -f "$work.err"
  exit 77
fi
if [ "$status" -ne 0 ]; then
  echo "case script failed with exit code $status"
  cat "$work.err"
  rm -f "$work.err"
  echo "--- transcript so far"
  echo "$actual"
  exit 1
fi
rm -f "$work.err"
if [ "${SEPACK_CLI_UPDATE:-0}" = 1 ]; then
  printf '%s\n' "$actual" >"$expected"
  exit 0
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "transcript differs from $(basename "$expected")"
  exit 1
fi
