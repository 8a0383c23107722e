#!/usr/bin/env bash
# Instruction counts of one-thread packing and of unpacking, under cachegrind
# (no cache model: the count of executed instructions, Ir, is exact and
# machine-independent, so a change of a few percent shows where timing
# cannot). The input is a 4 MiB slice of the corpus, each kind in it:
# windows.bin's first 2 MiB, text.bin's first 1 MiB, elf.bin's first 1 MiB.
#
# Usage: bench/cachegrind.sh [SEPACK]   (default dist/sepack)
# Environment: KEEP=DIR keeps the cachegrind.out files there, for
# cg_annotate (build with -g for per-line figures: the same code, as
# cmake --preset release -B build/cg -DCMAKE_CXX_FLAGS=-g with SE_BUILD_PREFIX=cg);
# TOP=N prints the N functions with the most instructions of each run.
# Exits 2 on a setup error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sepack=$(readlink -f "${1:-$root/dist/sepack}")
corpus=$root/bench/corpus
top=${TOP:-0}

[[ -x $sepack ]] || { echo "cachegrind: $sepack not built" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "cachegrind: valgrind missing (apt-get install valgrind)" >&2; exit 2; }
for kind in windows text elf; do
  [[ -f $corpus/$kind.bin ]] || { echo "cachegrind: $corpus/$kind.bin missing; run bench/make_corpus.sh" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keep=${KEEP:-$work}
mkdir -p "$keep"
{
  head -c $((2 << 20)) "$corpus/windows.bin"
  head -c $((1 << 20)) "$corpus/text.bin"
  head -c $((1 << 20)) "$corpus/elf.bin"
} >"$work/slice.bin"
size=$(stat -c %s "$work/slice.bin")
"$sepack" compress -j 1 "$work/slice.bin" "$work/slice.lzh" >/dev/null

# Runs "$@" under cachegrind into $keep/cachegrind.$1.out; prints its Ir.
count() {
  local name=$1
  shift
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$keep/cachegrind.$name.out" "$@" \
    >/dev/null 2>"$work/$name.log" || { cat "$work/$name.log" >&2; echo "cachegrind: $name failed" >&2; exit 2; }
  awk '/^summary:/ {print $2}' "$keep/cachegrind.$name.out"
}
declare -A ir
ir[pack]=$(count pack "$sepack" compress -j 1 "$work/slice.bin" "$work/out.lzh")
ir[unpack]=$(count unpack "$sepack" decompress "$work/slice.lzh" "$work/out.bin")
cmp -s "$work/slice.bin" "$work/out.bin" || { echo "cachegrind: the round trip differs" >&2; exit 2; }
cmp -s "$work/slice.lzh" "$work/out.lzh" || { echo "cachegrind: packing under valgrind gave other bytes" >&2; exit 2; }

echo "$(basename "$sepack") on a $size-byte slice of the corpus (packed to $(stat -c %s "$work/slice.lzh") bytes)"
printf '%-8s %15s %10s\n' run Ir Ir/byte
for name in pack unpack; do
  printf '%-8s %15s %10.1f\n' "$name" "${ir[$name]}" "$(python3 -c "print(${ir[$name]} / $size)")"
done
if ((top > 0)); then
  for name in pack unpack; do
    echo
    echo "$name: the $top functions with the most instructions"
    cg_annotate --auto=no "$keep/cachegrind.$name.out" |
      awk '/file:function/ {on = 1; next} on && /^ *[0-9,]+ \(/' | head -n "$top" | cut -c1-160
    # The coder's loops inline nearly everything: the source files the
    # instructions come from (inlined code counted where it is written)
    # split them further. Needs a build with -g.
    echo "$name: the $top source files with the most instructions (Ir, Ir per input byte)"
    python3 - "$keep/cachegrind.$name.out" "$size" "$top" <<'PY'
import collections, sys
path, size, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
where, by_file = None, collections.Counter()
for line in open(path):
    if line.startswith(("fl=", "fi=", "fe=")):
        where = line.split("=", 1)[1].strip()
    elif line[:1].isdigit() and where is not None:
        by_file[where] += int(line.split()[1])
total = sum(by_file.values())
for name, ir in by_file.most_common(top):
    print(f"{ir:15,d} {100 * ir / total:5.1f}% {ir / size:8.1f}  {name}")
PY
  done
fi
