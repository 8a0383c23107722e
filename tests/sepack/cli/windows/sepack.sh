#!/usr/bin/env bash
# Runs sepack.exe under 64-bit Wine the way the cases run the native sepack,
# so that the same case scripts test both (see the Windows lane in
# ../../CMakeLists.txt). Needs SEPACK_EXE (the program), WINE64 (Wine's 64-bit
# loader) and a booted 64-bit prefix: SE_E2E_WINEPREFIX64, else
# SEPACK_WINEPREFIX.
#
# A Windows console program ends its lines in CR LF; here they end in LF, as
# the expected transcripts do, unless standard output or error is a terminal
# (then nothing is in between: sepack must see the terminal to draw its
# progress bar). Arguments go to the program as they are: relative paths
# resolve in the current folder, /absolute ones on Wine's drive Z:. Wine
# finds the prefix's server under TMPDIR: a case must not change TMPDIR for
# the runs of sepack (the lane's one server would be missed).
set -u
# The 64-bit prefix whatever the caller's Wine settings: where 32-bit
# programs run natively, scripts/test.sh exports a 32-bit WINEPREFIX and
# WINEARCH for the other Wine tests.
export WINEPREFIX=${SE_E2E_WINEPREFIX64:-$SEPACK_WINEPREFIX} WINEARCH=win64 WINEDEBUG=-all
exe=$SEPACK_EXE
# A copy of this script with a sepack.exe beside it runs that one (a case
# that installs sepack somewhere of its own copies both), also when called
# through a symbolic link.
here=$(dirname "$(realpath "$0")")
if [ -f "$here/sepack.exe" ]; then
  exe=$here/sepack.exe
fi
if [ -t 1 ] || [ -t 2 ]; then
  exec "$WINE64" "$exe" "$@"
fi
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
rc=0
"$WINE64" "$exe" "$@" >"$out" 2>"$err" || rc=$?
sed 's/\r$//' "$out"
sed 's/\r$//' "$err" >&2
exit "$rc"
