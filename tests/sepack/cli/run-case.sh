#!/usr/bin/env bash
# Runs one command-line case in a fresh empty folder and compares what it
# printed (a transcript of the sepack commands it ran: their stdout, stderr
# and exit codes) with the expected file beside it.
#
#   run-case.sh CASE.sh    (SEPACK and FIXTURES must be set; see CMakeLists.txt)
#
# In the Windows lane (SEPACK_LANE=windows: sepack.exe under Wine) a case
# whose transcript differs there, where Windows words a system error or
# spells a path its own way, has a CASE.windows.diff beside it: the change
# from CASE.expected to what Windows gives, and nothing else, below a few
# lines that say why.
#
# A case that exits 77 is skipped (it prints why on stderr).
# Set SEPACK_CLI_UPDATE=1 to rewrite the expected file (in the Windows lane:
# the .windows.diff) from the actual output after checking the difference by
# eye.
set -u
case_file=$(realpath "$1")
expected="${case_file%.sh}.expected"
windows_diff="${case_file%.sh}.windows.diff"
work=$(mktemp -d "${TMPDIR:-/tmp}/sepack-cli.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work" "$work.expected"' EXIT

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
# A shared case in the Windows lane (the lane's own cases in windows/ have
# their own expected files).
windows=""
[ "${SEPACK_LANE:-}" = windows ] && [ "$(basename "$CASE_DIR")" != windows ] && windows=1
if [ "${SEPACK_CLI_UPDATE:-0}" = 1 ]; then
  if [ -n "$windows" ]; then
    # The lines above the diff say why Windows differs; they are kept.
    [ -f "$windows_diff" ] && sed '/^--- /,$d' "$windows_diff" >"$work.diff"
    rm -f "$windows_diff"
    diff -u --label "$(basename "$expected")" --label "$(basename "${case_file%.sh}") on Windows" "$expected" \
      <(printf '%s\n' "$actual") >>"$work.diff" || mv "$work.diff" "$windows_diff"
    rm -f "$work.diff"
  else
    printf '%s\n' "$actual" >"$expected"
  fi
  exit 0
fi
if [ -n "$windows" ] && [ -f "$windows_diff" ]; then
  patch -s -o "$work.expected" "$expected" "$windows_diff" || {
    echo "$(basename "$windows_diff") no longer applies to $(basename "$expected"); update it"
    exit 1
  }
  expected=$work.expected
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "transcript differs from $(basename "$expected")"
  exit 1
fi
