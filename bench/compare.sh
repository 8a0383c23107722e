#!/usr/bin/env bash
# Whole-process speed of sepack against the reference tools and against
# itself on two threads, on every real-file corpus of make_corpus.sh:
#
#   all      20 MiB mix of real files (Windows DLLs/EXEs, texts, an ELF program)
#   windows, text, elf   its three parts
#   table    12 MiB CSV table          docs   8 MiB of documentation text
#
# For each, in pairs run back to back (bench/compare.py), medians of PAIRS
# rounds (default 7):
#
#   sepack decompress    / xz -d -T1         aim: >= 1.00x on all, then 1.25x
#   sepack compress -j 2 / gzip -6           aim: >= 0.70x
#   sepack compress -j 2 / -j 1              aim: >= 1.70x on every corpus
#   sepack compress -j 1 / BASE -j 1         with BASE set: >= 1.15x
#
# and the one-thread packing rate. Every command writes a real output file;
# the round trip and the -j 2 bytes (equal to -j 1's) are checked once first.
# Wall times need an otherwise idle machine: the load is printed.
#
# Usage: bench/compare.sh [--check] [SEPACK]   (default dist/sepack)
# Environment: PAIRS (rounds), CORPORA (names, default all of the above),
# BASE (an older sepack, e.g. main's, to pair one-thread packing with).
# Prints figures and exits 0; with --check, exits 1 when a target is missed.
# Exits 2 on a setup error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
sepack=$(readlink -f "${1:-$root/dist/sepack}")
corpus=$root/bench/corpus
read -r -a corpora <<<"${CORPORA:-all windows text elf table docs}"
base=${BASE:+$(readlink -f "$BASE")}

[[ -x $sepack ]] || { echo "compare: $sepack not built (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
[[ -z $base || -x $base ]] || { echo "compare: BASE $base is not a program" >&2; exit 2; }
for name in "${corpora[@]}"; do
  [[ -f $corpus/$name.bin ]] || { echo "compare: $corpus/$name.bin missing; run bench/make_corpus.sh" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/compare.py" "$sepack" "$corpus" "$work" "${PAIRS:-7}" "$check" "${base:--}" "${corpora[@]}"
