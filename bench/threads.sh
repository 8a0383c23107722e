#!/usr/bin/env bash
# Whole-process speed of packing on several threads, on this machine:
#
#   corpus    sepack compress of bench/corpus/all.bin (20 MiB of real files)
#   payload   sepack create of the same files as separate entries (same size)
#   counter   8 MiB of a rising 32-bit big-endian counter \  trees that agree
#   records   8 MiB of sorted text records              /  late or never
#
# For each: -j 1, -j 2 (and -j N for every N in EXTRA_J) and gzip -6 over the
# same bytes, best of RUNS (default 3) after one warm-up, as wall time and CPU
# time (user + system), and a check that every -j gives the same output bytes.
# Then the peak resident memory (/usr/bin/time -v) of compressing a 1 GiB
# input (the corpus 52 times over, cut; skipped with BIG=0) for -j 1 and -j 2.
# Targets: -j 2 at least 1.7x the wall speed of -j 1 on the corpus; no input
# more than 10% slower with -j 2 than with -j 1; peak memory of -j 2 within
# that of -j 1 plus 64 MiB per thread. Measure on an otherwise idle machine:
# other load makes wall times meaningless (the script prints the load).
#
# Usage: bench/threads.sh [SEPACK]   (default dist/sepack)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
sepack=$(readlink -f "${1:-$root/dist/sepack}")
corpus=$root/bench/corpus
runs=${RUNS:-3}
extra_j=${EXTRA_J:-}
big=${BIG:-1}

[[ -x $sepack ]] || { echo "threads: $sepack not built" >&2; exit 2; }
[[ -f $corpus/all.bin ]] || { echo "threads: $corpus/all.bin missing; run bench/make_corpus.sh" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$corpus/all.bin" all.bin
head -c 1024 /dev/zero >stub
python3 - <<'PY'
import struct
n = 8 << 20
with open("counter.bin", "wb") as f:
    f.write(b"".join(struct.pack(">I", v) for v in range(n // 4)))
out, i, have = [], 0, 0
while have < n:
    out.append(b"%08d;customer-%06d;EUR;%05d.%02d\n" % (i * 7, i // 3, (i * 37) % 99991, i % 100))
    have += len(out[-1])
    i += 1
with open("records.bin", "wb") as f:
    f.write(b"".join(out)[:n])
PY
files=("$corpus"/files/*)

status=0
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc); best of $runs"
printf '%-9s %-8s %9s %9s %9s %10s\n' input command wall_s cpu_s MB/s_wall vs_-j1
for input in corpus payload counter records; do
  case $input in
  corpus) src=all.bin size=$(stat -c %s all.bin) ;;
  payload) size=$(cat "${files[@]}" | wc -c) ;;
  *) src=$input.bin size=$(stat -c %s "$input.bin") ;;
  esac
  declare -A wall=() cpu=()
  for j in 1 2 $extra_j; do
    if [[ $input == payload ]]; then
      cmd=("$sepack" create -j "$j" --stub stub --no-setup --force -o "out.$j" "${files[@]}")
    else
      cmd=("$sepack" compress -j "$j" "$src" "out.$j")
    fi
    read -r "wall[$j]" "cpu[$j]" < <(measure "${cmd[@]}")
    if [[ $j != 1 ]] && ! cmp -s out.1 "out.$j"; then
      echo "threads: $input: -j $j output differs from -j 1" >&2
      status=1
    fi
  done
  if [[ $input == payload ]]; then
    read -r "wall[gzip]" "cpu[gzip]" < <(measure sh -c "gzip -6 -c $(printf '%q ' "${files[@]}") >out.gz")
  else
    read -r "wall[gzip]" "cpu[gzip]" < <(measure sh -c "gzip -6 -c $src >out.gz")
  fi
  for name in 1 2 $extra_j gzip; do
    label=$([[ $name == gzip ]] && echo "gzip -6" || echo "-j $name")
    python3 -c "
w, c, n, w1 = ${wall[$name]}, ${cpu[$name]}, $size, ${wall[1]}
print('%-9s %-8s %9.3f %9.3f %9.1f %9.2fx' % ('$input', '$label', w, c, n / w / 1e6, w1 / w))"
  done
  python3 - "$input" "${wall[1]}" "${wall[2]}" <<'PY' || status=1
import sys
name, w1, w2 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
ok = w2 <= 1.10 * w1 and (name != "corpus" or w1 / w2 >= 1.7)
goal = "-j 2 >= 1.70x -j 1" if name == "corpus" else "-j 2 no more than 10% slower"
print(f"  {name}: -j 2 is {w1 / w2:.2f}x -j 1 in wall time ({goal}): {'met' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ $big == 1 ]]; then
  for ((i = 0; i < 52; i++)); do cat all.bin; done | head -c $((1 << 30)) >big.bin
  declare -A peak=()
  for j in 1 2; do
    /usr/bin/time -v "$sepack" compress -j "$j" big.bin big.$j 2>time.$j >/dev/null
    peak[$j]=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' time.$j)
    wall_big=$(awk '/Elapsed \(wall clock\)/ {print $NF}' time.$j)
    echo "1 GiB input, -j $j: peak resident $((peak[$j] / 1024)) MiB, wall $wall_big"
  done
  cmp -s big.1 big.2 || { echo "threads: 1 GiB: -j 2 output differs" >&2; status=1; }
  python3 - "${peak[1]}" "${peak[2]}" <<'PY' || status=1
import sys
p1, p2 = int(sys.argv[1]) / 1024, int(sys.argv[2]) / 1024
ok = p2 <= p1 + 2 * 64
print(f"  peak memory: -j 2 {p2:.0f} MiB vs -j 1 {p1:.0f} MiB + 128 MiB: {'met' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
fi
exit $status
