#!/usr/bin/env python3
"""Whole-process speed of sepack against its peers, in pairs (bench/compare.sh
sets it up and says what it measures).

Each pair runs the two commands one right after the other, the order turned
round every other round, so that a change in the machine's load falls on both;
a pair's ratio is the peer's time over ours (above 1: sepack is faster). The
figures are the medians over the rounds, of the times and of the pair ratios.
Wall time is what a user waits; CPU time (user + system of the process) is the
fairer figure for one-thread commands on a busy machine. For -j 2 only wall
time says anything.

Usage: compare.py SEPACK CORPUS_DIR WORK_DIR PAIRS CHECK BASE CORPUS...
(BASE: another sepack to pair one-thread packing with, or "-").
Exits 2 on a setup error (a command fails, a round trip or the -j 2 bytes
differ), 1 when CHECK is 1 and a target is missed, else 0.
"""
import os
import resource
import statistics
import subprocess
import sys
import time


def fail(message):
    print(f"compare: {message}", file=sys.stderr)
    sys.exit(2)


def run(argv, stdout=os.devnull):
    """Runs argv once; returns (wall, cpu) seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(stdout, "wb") as out:
        code = subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=False).returncode
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if code != 0:
        fail(f"{' '.join(argv)} exited with {code}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def main():
    sepack, corpus_dir, work, pairs, check, base = sys.argv[1:7]
    names = sys.argv[7:]
    pairs, check = int(pairs), check == "1"
    os.chdir(work)

    # The commands, by corpus: (argv, file that takes stdout).
    cmds = {}
    sizes = {}
    packed = {}
    for name in names:
        src = os.path.join(corpus_dir, f"{name}.bin")
        sizes[name] = os.path.getsize(src)
        # Inputs of the decompressors, made once; the round trip and the
        # threaded bytes checked.
        run([sepack, "compress", "-j", "1", src, f"{name}.lzh"])
        run(["xz", "-6", "-T1", "-c", src], f"{name}.xz")
        run(["gzip", "-6", "-c", src], f"{name}.gz")
        run([sepack, "decompress", f"{name}.lzh", f"{name}.back"])
        if not same(src, f"{name}.back"):
            fail(f"sepack decompress does not give {name}.bin back")
        run([sepack, "compress", "-j", "2", src, f"{name}.j2.lzh"])
        if not same(f"{name}.lzh", f"{name}.j2.lzh"):
            fail(f"{name}.bin: compress -j 2 gives other bytes than -j 1")
        packed[name] = {k: os.path.getsize(f"{name}.{k}") for k in ("lzh", "xz", "gz")}
        c = {
            "unpack": ([sepack, "decompress", f"{name}.lzh", "out.bin"], os.devnull),
            "xz": (["xz", "-d", "-T1", "-c", f"{name}.xz"], "out.bin"),
            "j1": ([sepack, "compress", "-j", "1", src, "out.lzh"], os.devnull),
            "j2": ([sepack, "compress", "-j", "2", src, "out.lzh"], os.devnull),
            "gzip": (["gzip", "-6", "-c", src], "out.gz"),
        }
        if base != "-":
            c["base"] = ([base, "compress", "-j", "1", src, "out.lzh"], os.devnull)
        cmds[name] = c

    # (ours, peer, label, which time the verdict reads)
    plan = [("unpack", "xz", "sepack decompress / xz -d -T1", "cpu"),
            ("j2", "gzip", "compress -j 2 / gzip -6", "wall"),
            ("j2", "j1", "compress -j 2 / compress -j 1", "wall")]
    if base != "-":
        plan.append(("j1", "base", "compress -j 1 / BASE -j 1", "cpu"))

    # times[name][(ours, peer)] = list of (ours_wall, ours_cpu, peer_wall, peer_cpu)
    times = {name: {(a, b): [] for a, b, _, _ in plan} for name in names}
    load_before = open("/proc/loadavg").read().split()[:3]
    print(f"load before: {load_before}; cores: {os.cpu_count()}; "
          f"{pairs} rounds of pairs", flush=True)
    for r in range(pairs):
        for name in names:
            for a, b, _, _ in plan:
                order = (a, b) if r % 2 == 0 else (b, a)
                got = {k: run(*cmds[name][k]) for k in order}
                times[name][(a, b)].append(got[a] + got[b])
        print(f"  round {r + 1}/{pairs} done", file=sys.stderr, flush=True)
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}")
    busy = max(float(load_before[0]), float(open("/proc/loadavg").read().split()[0]))
    if busy > os.cpu_count() - 1:
        print(f"WARNING: a load of {busy:.1f} on {os.cpu_count()} cores: other processes take the cores that -j 2 "
              "needs, so the wall figures (and every -j 2 ratio) say little; the cpu figures still hold")

    med = statistics.median
    verdicts = []
    summary = []
    for name in names:
        n = sizes[name]
        print(f"\n{name}.bin: {n} bytes; packed: sepack {packed[name]['lzh'] / n:.3f}, "
              f"xz -6 {packed[name]['xz'] / n:.3f}, gzip -6 {packed[name]['gz'] / n:.3f} of the input")
        print(f"  {'pair (ours / peer)':32} {'ours s':>7} {'peer s':>7} {'ours MB/s':>9} "
              f"{'x wall':>7} {'x cpu':>7}")
        row = {}
        for a, b, label, basis in plan:
            t = times[name][(a, b)]
            ow, oc = med(x[0] for x in t), med(x[1] for x in t)
            pw = med(x[2] for x in t)
            xw = med(x[2] / x[0] for x in t)
            xc = med(x[3] / max(x[1], 1e-9) for x in t)
            cpu_ratio = "-" if a == "j2" else f"{xc:.2f}x"
            print(f"  {label:32} {ow:7.3f} {pw:7.3f} {n / ow / 1e6:9.1f} {xw:6.2f}x {cpu_ratio:>7}")
            row[(a, b)] = xc if basis == "cpu" else xw
        j1 = [x[2] for x in times[name][("j2", "j1")]] + [x[0] for x in times[name].get(("j1", "base"), [])]
        j1cpu = [x[3] for x in times[name][("j2", "j1")]] + [x[1] for x in times[name].get(("j1", "base"), [])]
        print(f"  one-thread pack rate: {n / med(j1) / 1e6:.1f} MB/s wall, {n / med(j1cpu) / 1e6:.1f} MB/s cpu")
        gzip_cpu = med(x[3] for x in times[name][("j2", "gzip")])
        summary.append((name, n, row, n / med(j1cpu) / 1e6, gzip_cpu / med(j1cpu)))
        verdicts.append((f"{name}: compress -j 2 >= 1.70x -j 1 (wall)", row[("j2", "j1")], 1.7, True))
        if name == "all":
            verdicts.append(("all: sepack decompress >= 1.00x xz -d -T1 (cpu)", row[("unpack", "xz")], 1.0, True))
            verdicts.append(("all: sepack decompress >= 1.25x xz -d -T1 (cpu), the aim", row[("unpack", "xz")], 1.25,
                             False))
            verdicts.append(("all: compress -j 2 >= 0.70x gzip -6 (wall), the aim", row[("j2", "gzip")], 0.7, False))
        if base != "-":
            verdicts.append((f"{name}: compress -j 1 >= 1.15x BASE (cpu)", row[("j1", "base")], 1.15, True))

    print("\nsummary: speed of sepack over the peer (median of pair ratios; unpack cpu, -j 2 wall)")
    print("(j1/gzip cpu: CPU time of gzip -6 over that of compress -j 1, from the medians of their own pairs)")
    print(f"{'corpus':10} {'MB':>6} {'unpack/xz':>10} {'j2/gzip':>8} {'j2/j1':>6} {'j1/gzip cpu':>12} "
          f"{'j1 MB/s cpu':>12}")
    for name, n, row, rate, j1_gzip in summary:
        print(f"{name:10} {n / 1e6:6.1f} {row[('unpack', 'xz')]:9.2f}x {row[('j2', 'gzip')]:7.2f}x "
              f"{row[('j2', 'j1')]:5.2f}x {j1_gzip:11.2f}x {rate:12.1f}")

    print("\ntargets" + ("" if check else " (figures only; --check makes a missed target fail)"))
    missed = False
    for label, got, goal, binding in verdicts:
        met = got >= goal
        missed |= binding and not met
        print(f"  {label}: {got:.2f}x: {'met' if met else 'MISSED' if binding else 'not yet'}")
    sys.exit(1 if check and missed else 0)


if __name__ == "__main__":
    main()
