#!/usr/bin/env bash
# How sepack's inspecting commands scale with the number of entries: builds an
# SE file of ENTRIES (default 320,000) empty files with short distinct names
# (plus setup.exe) behind a tiny stand-in stub, and times `sepack test`,
# `sepack list` and `sepack extract` on it. Every entry costs 18 bytes, so the
# default file has about 5.8 MB. The file lives in a temporary folder only.
#
# Usage: bench/many_entries.sh [SEPACK]   (default dist/sepack)
# COMMANDS picks the commands to time (default "test list extract").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sepack=$(readlink -f "${1:-$root/dist/sepack}")
entries=${ENTRIES:-320000}

[[ -x $sepack ]] || { echo "many_entries: $sepack not built" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The layout by hand: N, then per entry C K name block, then P, L = 0 and the
# signature. Each block is the encoder's block of an empty file.
python3 - "$work/many.exe" "$entries" <<'EOF'
import struct, sys
path, count = sys.argv[1], int(sys.argv[2])
empty = bytes([0xC6, 0, 0, 0, 0, 0])
digits = "0123456789abcdefghijklmnopqrstuvwxyz"
def name(i):
    out = ""
    for _ in range(4):
        out = digits[i % 36] + out
        i //= 36
    return out.encode()
payload = bytearray(struct.pack("<i", count + 1))
for n in [b"setup.exe"] + [name(i) for i in range(count)]:
    payload += struct.pack("<ii", len(empty), len(n)) + n + empty
payload += struct.pack("<i", len(payload))
with open(path, "wb") as f:
    f.write(b"MZ stand-in stub" + payload + struct.pack("<i", 0) + bytes([0x2E, 0x22, 0x6B, 0x3D]))
EOF
echo "file: $(stat -c %s "$work/many.exe") bytes, $((entries + 1)) entries"

run() {
  local label=$1 code=0 start end
  shift
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || code=$?
  end=$EPOCHREALTIME
  awk -v l="$label" -v s="$start" -v e="$end" -v c="$code" 'BEGIN { printf "%-8s %8.2f s  (exit %s)\n", l, e - s, c }'
}
for command in ${COMMANDS:-test list extract}; do
  case $command in
    test | list) run "$command" "$sepack" "$command" "$work/many.exe" ;;
    extract) run extract "$sepack" extract "$work/many.exe" -C "$work/out" ;;
    *) echo "many_entries: unknown command $command" >&2; exit 2 ;;
  esac
done
