#!/usr/bin/env bash
# Peak resident memory (/usr/bin/time -v) and wall time of `sepack create`
# (one entry) and `sepack compress` for inputs of 1 MB, 100 MB and 1.5 GB,
# at -j 1, the default thread count and -j 4, and a check that every thread
# count gives the same bytes.
#
# The inputs are slices of the files under /usr/lib, one after the other in
# sorted order, with a few bytes changed in every 64 KiB (so that repeated
# files are not repeated bytes); they pack to about 40 %. They are made once
# into DATA (default /tmp/sepack-memory) and reused.
#
# Usage: bench/memory.sh [SEPACK]   (default dist/sepack)
#   SIZES="1000000 100000000"  restricts the sizes; JOBS="1 4" the -j values
#   (default: "1 default 4").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sepack=$(readlink -f "${1:-$root/dist/sepack}")
data=${DATA:-/tmp/sepack-memory}
sizes=${SIZES:-1000000 100000000 1500000000}
jobs=${JOBS:-1 default 4}

[[ -x $sepack ]] || { echo "memory: $sepack not built" >&2; exit 2; }
mkdir -p "$data"
for size in $sizes; do
  [[ -f $data/in.$size ]] && [[ $(stat -c %s "$data/in.$size") == "$size" ]] && continue
  python3 - "$data/in.$size" "$size" <<'PY'
import os, sys
path, size = sys.argv[1], int(sys.argv[2])
files = []
for top, dirs, names in os.walk("/usr/lib"):
    dirs.sort()
    for name in sorted(names):
        p = os.path.join(top, name)
        if os.path.isfile(p) and not os.path.islink(p):
            files.append(p)
done, block = 0, 64 << 10
with open(path + ".tmp", "wb") as out:
    while done < size:
        for p in files:
            try:
                with open(p, "rb") as f:
                    chunk = f.read(min(size - done, 16 << 20))
            except OSError:
                continue
            buf = bytearray(chunk)
            for at in range(0, len(buf), block):
                for k in (17, 4099, 30011, 60013):
                    if at + k < len(buf):
                        buf[at + k] ^= (done + at + k) & 0xFF or 1
            out.write(buf)
            done += len(buf)
            if done >= size:
                break
os.replace(path + ".tmp", path)
PY
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1024 /dev/zero >"$work/stub"

run() { # label out-file command...: prints "peak_MB wall_s"
  local log=$work/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; return 1; }
  awk -F': ' '/Maximum resident/ {kb = $2} /Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
    for (i = 1; i <= n; i++) s = s * 60 + t[i]} END {printf "%.1f %.2f\n", kb / 1000, s}' "$log"
}

echo "sepack: $sepack; load before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc)"
printf '%-11s %-9s %-8s %10s %9s\n' input command threads peak_MB wall_s
status=0
for size in $sizes; do
  in=$data/in.$size
  label=$(python3 -c "s=$size; print(f'{s/1e9:g} GB' if s >= 1e9 else f'{s/1e6:g} MB')")
  for command in create compress; do
    first=
    for j in $jobs; do
      opt=()
      [[ $j == default ]] || opt=(-j "$j")
      out=$work/out.$j
      rm -f "$out"
      if [[ $command == create ]]; then
        read -r peak wall < <(run "$sepack" create "${opt[@]}" --stub "$work/stub" --no-setup --force -o "$out" "data=$in")
      else
        read -r peak wall < <(run "$sepack" compress "${opt[@]}" "$in" "$out")
      fi
      printf '%-11s %-9s %-8s %10s %9s\n' "$label" "$command" "$j" "$peak" "$wall"
      if [[ -z $first ]]; then
        first=$work/first
        mv "$out" "$first"
      elif ! cmp -s "$first" "$out"; then
        echo "memory: $label $command: -j $j output differs from -j ${jobs%% *}" >&2
        status=1
      fi
    done
    rm -f "$work/first"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
