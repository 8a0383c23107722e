#!/usr/bin/env bash
# Whole-process speed of sepack against the reference tools, side by side on
# the same 20 MiB of real files (bench/corpus/all.bin, from make_corpus.sh):
#
#   sepack decompress   vs  xz -d -T1     target: sepack at least as fast
#   sepack compress     vs  gzip -6       target: sepack at least as fast
#
# Each command runs RUNS times (default 5) after one warm-up; the best run
# counts, as wall time and as CPU time (user + system; on a busy machine the
# fairer figure). Rates are MB/s (10^6 bytes) of uncompressed data. Every tool
# is single-threaded (sepack with -j 1) and writes a real output file; bash's own timer measures
# (for an interactive look, hyperfine gives the same figures with spreads).
#
# Usage: bench/compare.sh [SEPACK]   (default dist/sepack)
# Exits 0 when both targets are met, 1 when one is missed, 2 on a setup error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
sepack=$(readlink -f "${1:-$root/dist/sepack}")
corpus=$root/bench/corpus/all.bin
runs=${RUNS:-5}

[[ -x $sepack ]] || { echo "compare: $sepack not built (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
[[ -f $corpus ]] || { echo "compare: $corpus missing; run bench/make_corpus.sh" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$corpus" "$work/all.bin"
cd "$work"
size=$(stat -c %s all.bin)

# The inputs of the decompressors, made once.
"$sepack" compress all.bin all.lzh
xz -6 -T1 -c all.bin >all.xz
"$sepack" decompress all.lzh check.bin
cmp -s all.bin check.bin || { echo "compare: sepack decompress does not give the corpus back" >&2; exit 2; }

declare -A wall cpu
run() {
  local name=$1
  shift
  read -r "wall[$name]" "cpu[$name]" < <(measure "$@")
}
run "sepack decompress" "$sepack" decompress all.lzh out.bin
run "xz -d -T1" sh -c 'xz -d -T1 -c all.xz >out.bin'
run "sepack compress" "$sepack" compress -j 1 all.bin out.lzh
run "gzip -6" sh -c 'gzip -6 -c all.bin >out.gz'

gzip -6 -c all.bin >out.gz
printf '\n%s: %d bytes (%d real files), best of %d runs\n' "$corpus" "$size" \
  "$(ls "$root/bench/corpus/files" 2>/dev/null | wc -l)" "$runs"
printf '%-20s %10s %10s %12s %12s %10s\n' command wall_s cpu_s MB/s_wall MB/s_cpu ratio
ratio_of() { python3 -c "print(f'{$(stat -c %s "$1")/$size:.3f}')"; }
declare -A ratio=(["sepack decompress"]=$(ratio_of all.lzh) ["xz -d -T1"]=$(ratio_of all.xz)
  ["sepack compress"]=$(ratio_of all.lzh) ["gzip -6"]=$(ratio_of out.gz))
for name in "sepack decompress" "xz -d -T1" "sepack compress" "gzip -6"; do
  python3 -c "
w, c, n = ${wall[$name]}, ${cpu[$name]}, $size
print(f'%-20s %10.3f %10.3f %12.1f %12.1f %10s' % ('$name', w, c, n / w / 1e6, n / max(c, 1e-9) / 1e6, '${ratio[$name]}'))"
done

# Verdict on CPU time, which another process on the machine cannot inflate.
python3 - "${cpu[sepack decompress]}" "${cpu[xz -d -T1]}" "${cpu[sepack compress]}" "${cpu[gzip -6]}" <<'PY'
import sys
sd, xd, sc, gc = map(float, sys.argv[1:])
ok = True
for what, ours, ref, refname in (("decompress", sd, xd, "xz -d -T1"), ("compress", sc, gc, "gzip -6")):
    speedup = ref / ours
    met = speedup >= 1.0
    ok &= met
    print(f"sepack {what}: {speedup:.2f}x the speed of {refname} (target >= 1.00): {'met' if met else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
