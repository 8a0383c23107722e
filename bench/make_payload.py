#!/usr/bin/env python3
"""make_payload.py SIZE OUT: SIZE bytes of installer-like data for the memory
benchmarks. Slices of the files under /usr/lib (up to 1 MiB from each, in
sorted order, taken again from the start if they run out), with a few bytes
changed in every 64 KiB so that no stretch repeats another exactly. On a
Debian 12 machine with the build tools, 100 MB and more pack to about 36 %
(the first 1 MB to 50 %). The same installed packages give the same bytes."""

import os
import random
import sys

SLICE = 1 << 20
STRIDE = 64 << 10
CHANGED = 4  # bytes changed per 64 KiB


def sources(top="/usr/lib"):
    paths = []
    for d, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) >= STRIDE:
                paths.append(p)
    return paths


def main():
    size, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(20261214)
    paths = sources()
    done = 0
    with open(out + ".part", "wb") as f:
        while done < size:
            for p in paths:
                if done >= size:
                    break
                try:
                    with open(p, "rb") as src:
                        piece = bytearray(src.read(min(SLICE, size - done)))
                except OSError:
                    continue
                for at in range(0, len(piece), STRIDE):
                    for _ in range(CHANGED):
                        i = at + rng.randrange(min(STRIDE, len(piece) - at))
                        piece[i] = rng.randrange(256)
                f.write(piece)
                done += len(piece)
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
