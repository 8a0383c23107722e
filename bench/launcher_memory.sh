#!/usr/bin/env bash
# Peak memory of the launcher expanding one large entry, natively and as the
# Windows program under 64-bit Wine:
#
#   native   dist/selaunch (release preset)
#   wine64   the x86-64 MinGW build of the launcher (selaunch_win64 of the
#            release build), in the 64-bit prefix of the e2e_wine64 test
#   wine32   with WIN32=1 also dist/selaunch.exe (win32 preset) in the same
#            prefix, as on 64-bit Windows (WoW64); where the kernel runs no
#            32-bit programs it runs under qemu-i386, whose own memory is
#            then part of the figure (and each run takes minutes)
#
# For each entry size in SIZES (default "1MB 100MB 1.5GB"; decimal units) the
# data is made once (bench/make_payload.py: slices of /usr/lib files with a
# few bytes changed per 64 KiB) and packed beside setup.exe; tests/e2e/e2e.py
# --measure runs the package once declined (the baseline: the program and,
# under Wine, Wine's own share before any entry is expanded) and once through
# to setup.exe, and follows the launcher's own process: its peak resident set
# (VmHWM) and the largest private part seen (RssAnon). SIZES32 (default
# "1MB 100MB") sets the sizes of the wine32 lane.
#
# Usage: bench/launcher_memory.sh   (WORK=folder for data and runs, default
# build/launcher-memory; about 4.5 GB with 1.5GB; the first Wine run creates
# the prefix: minutes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
e2e=$build/tests/e2e
dist=$root/dist
work=${WORK:-$root/build/launcher-memory}
sizes=${SIZES:-1MB 100MB 1.5GB}
sizes32=${SIZES32:-1MB 100MB}
win32=${WIN32:-0}

step() { printf '\n==> %s\n' "$*"; }

step "build: release preset (launcher, sepack, lzhblock, the Windows x86-64 launcher)"
[[ -f $build/CMakeCache.txt ]] || cmake --preset release >/dev/null
cmake --build "$build" -j2 --target selaunch sepack lzhblock e2e_setup selaunch_win64 e2e_win64_tools >/dev/null
if [[ $win32 == 1 ]]; then
  step "build: win32 preset (dist/selaunch.exe)"
  [[ -f $root/build/win32/CMakeCache.txt ]] || cmake --preset win32 >/dev/null
  cmake --build "$root/build/win32" -j2 --target selaunch >/dev/null
fi

bytes_of() { # 1MB -> 1000000, 1.5GB -> 1500000000
  python3 -c "
import re, sys
m = re.fullmatch(r'([0-9.]+)(MB|GB)', sys.argv[1])
print(int(float(m.group(1)) * {'MB': 10**6, 'GB': 10**9}[m.group(2)]))" "$1"
}

mkdir -p "$work"
declare -a rows=()
# One lane and size: runs e2e.py --measure and keeps its figures.
run() {
  local lane=$1 size=$2 payload out line
  shift 2
  payload=$work/payload-$size.bin
  if [[ ! -f $payload ]]; then
    step "data: $size"
    python3 "$root/bench/make_payload.py" "$(bytes_of "$size")" "$payload"
  fi
  step "$lane: $size"
  out=$work/$lane-$size.log
  python3 "$root/tests/e2e/e2e.py" "$@" --lzhblock "$e2e/lzhblock" --workdir "$work/run-$lane" \
    --measure "$payload" >"$out" 2>&1 || { cat "$out"; echo "launcher_memory: $lane $size failed" >&2; exit 1; }
  line=$(grep '^measure ' "$out")
  echo "$line"
  rows+=("$lane $size $line")
}

prefix=$e2e/wineprefix64
wine64=(--mode wine --wine /usr/lib/wine/wine64 --wine-prefix "$prefix")
for size in $sizes; do
  run native "$size" --mode native --launcher "$dist/selaunch" --setup "$e2e/e2e_setup"
  run wine64 "$size" "${wine64[@]}" --launcher "$e2e/win64/launcher/selaunch.exe" --setup "$e2e/win64_setup.exe"
done
if [[ $win32 == 1 ]]; then
  for size in $sizes32; do
    run wine32 "$size" "${wine64[@]}" --launcher "$dist/selaunch.exe" --setup "$e2e/win64_setup.exe"
  done
fi

step "summary (KiB; MB = 10^6 bytes of entry)"
printf '%s\n' "${rows[@]}" | python3 -c '
import re, sys
print("%-7s %-6s %8s %10s %10s %10s %10s %10s" % ("lane", "entry", "wall_s", "peak", "declined", "launcher",
                                                  "private", "priv_decl"))
for row in sys.stdin:
    lane, size, line = row.split(" ", 2)
    n = lambda pat: re.search(pat, line).group(1)
    print("%-7s %-6s %8s %10s %10s %10s %10s %10s" % (
        lane, size, n(r"wall ([\d.]+) s"), n(r"peak RSS (\d+)"), n(r"declined run (\d+) KiB,"),
        n(r"difference (-?\d+)"), n(r"private peak (\d+)"), n(r"private peak \d+ KiB \(declined run (\d+)")))
'
echo "peak: VmHWM of the launcher's process; declined: the same package answered No (under Wine: Wine's"
echo "own share and the program before any entry); launcher: the difference; private: largest RssAnon seen"
