#!/usr/bin/env python3
"""End-to-end tests of the launcher on real SE files.

Each scenario builds an SE file (the launcher binary with a payload and a
trailer appended), runs it, answers its question, and checks the exit code,
the boxes shown, what the packaged test installer saw, and what is left in
the temporary folder.

  --mode native  runs dist/selaunch-style binaries directly; the question and
                 messages appear on a pseudo-terminal, which answers them.
  --mode wine    runs selaunch.exe under Wine on a private Xvfb display;
                 xdotool answers the boxes, and WINEDEBUG=+relay (restricted
                 to calls made from the package) shows the launcher's own
                 calls with their arguments. The prefix follows the loader:
                 --wine wine gives a 32-bit prefix, --wine wine64 a 64-bit one,
                 which runs 32-bit launchers as 64-bit Windows does.

Exit status: 0 all passed, 1 some failed, 77 skipped (the tool chain for the
mode is missing; the message says which).
"""

import argparse
import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

SIG = b"\x2e\x22\x6b\x3d"
SKIP = 77


def le32(v):
    return struct.pack("<i", v)


class Builder:
    """Lays out SE files; every field can be overridden to break it."""

    def __init__(self, lzhblock, workdir):
        self.lzhblock = lzhblock
        self.workdir = workdir
        self.cache = {}

    def block(self, data):
        if data in self.cache:
            return self.cache[data]
        src = os.path.join(self.workdir, "block.in")
        dst = os.path.join(self.workdir, "block.out")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run([self.lzhblock, src, dst], check=True)
        with open(dst, "rb") as f:
            out = f.read()
        self.cache[data] = out
        return out

    @staticmethod
    def se(stub, entries, prompt=b"", prompt_size=None, count=None, block_size_delta=None):
        """entries: list of (name, block); block_size_delta: {index: delta} for C."""
        payload = le32(len(entries) if count is None else count)
        for i, (name, blk) in enumerate(entries):
            c = len(blk) + (block_size_delta or {}).get(i, 0)
            payload += le32(c) + le32(len(name)) + name + blk
        return (stub + payload + le32(len(payload)) + prompt +
                le32(len(prompt) if prompt_size is None else prompt_size) + SIG)


class Result:
    def __init__(self):
        self.exit_code = None
        self.max_rss_kb = 0
        self.peak = None      # the PeakMemory that followed the launcher
        self.events = []      # ("box", caption, text, flags or None) and ("beep",)
        self.report = {}      # what the test installer recorded
        self.files = {}       # name -> size, as the installer listed them
        self.calls = []       # wine: (function, args) made from the launcher image
        self.temp_after = []  # entries left in the temporary folder
        self.log = ""

    def boxes(self):
        return [(e[1], e[2]) for e in self.events if e[0] == "box"]


def exited(proc):
    """True once the child has ended, without reaping it, so that its
    /proc entry stays readable until wait_with_rusage."""
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


class PeakMemory(threading.Thread):
    """Follows the peak resident memory (VmHWM: since its exec, so the parent's
    memory copied at fork is not counted) of the launcher's process until the
    process started as pid ends.

    With package (the SE file's path) the figure is that of the process whose
    command line names the package: under Wine the started loader execs into
    the preloader and becomes the program it was given, and should the
    program run in another process, that one is found and followed; what it
    starts (setup.exe, Wine's helpers) is named otherwise and not counted.
    peak_anon_kb is the largest private (anonymous) part seen while
    sampling: what the program itself allocated, without the program and
    library files mapped in."""

    def __init__(self, pid, package=None):
        super().__init__(daemon=True)
        self.pid = pid
        self.package = package and norm_path(package)
        self.peak_kb = 0
        self.peak_anon_kb = 0
        self.followed = {}  # pid -> the program files it ran, in order
        self.sampled_at = 0.0  # when the last sample that found it began
        self.found, self.next_scan = [], 0.0  # the launcher outside pid
        self.start()

    def wait_sample(self, timeout=5.0):
        """Returns once a sample begun after this call has been taken (or
        the process ended): the peak then holds all that the process needed
        so far. Called before a question is answered, so that a run that
        ends right after the answer is still measured."""
        start = time.monotonic()
        while self.is_alive() and self.sampled_at < start and time.monotonic() < start + timeout:
            time.sleep(0.002)

    def names_package(self, pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            return False
        return any(norm_path(a.decode("latin-1")).endswith(self.package) for a in argv if a)

    def launcher_pids(self):
        if self.package is None or self.names_package(self.pid):
            return [self.pid]
        # Elsewhere: keep to the processes found last, and look through all
        # (which costs) at most twice a second while none is found.
        self.found = [pid for pid in self.found if self.names_package(pid)]
        if not self.found and time.monotonic() >= self.next_scan:
            self.next_scan = time.monotonic() + 0.5
            self.found = [int(n) for n in os.listdir("/proc") if n.isdigit() and self.names_package(int(n))]
        return self.found

    def run(self):
        me = os.path.realpath(sys.executable)
        while True:
            try:
                exe = os.readlink("/proc/%d/exe" % self.pid)
                with open("/proc/%d/status" % self.pid) as f:
                    text = f.read()
            except OSError:
                return
            if exe == me:  # not yet past exec: still a copy of this script
                time.sleep(0.002)
                continue
            if not re.search(r"^VmHWM:", text, re.M):
                return  # a zombie: it has ended
            began = time.monotonic()
            for pid in self.launcher_pids():
                try:
                    exe = os.readlink("/proc/%d/exe" % pid)
                    with open("/proc/%d/status" % pid) as f:
                        text = f.read()
                except OSError:
                    continue
                seen = self.followed.setdefault(pid, [])
                if exe not in seen:
                    seen.append(exe)
                hwm = re.search(r"^VmHWM:\s+(\d+) kB", text, re.M)
                anon = re.search(r"^RssAnon:\s+(\d+) kB", text, re.M)
                if hwm:
                    self.peak_kb = max(self.peak_kb, int(hwm.group(1)))
                if anon:
                    self.peak_anon_kb = max(self.peak_anon_kb, int(anon.group(1)))
                if hwm:
                    self.sampled_at = began
            time.sleep(0.02)


def norm_path(path):
    """A path as Wine or Linux may show it, for comparing ends: forward
    slashes, lower case, no drive letter."""
    return re.sub(r"^[a-z]:", "", path.replace("\\", "/").lower())


def wait_with_rusage(proc, peak):
    """Reaps the child; returns its exit code and peak resident memory in KiB."""
    peak.join(timeout=5)
    code = proc.wait()
    return code, peak.peak_kb


def read_records(path):
    """The KEY=VALUE lines that the test installer writes: the values by key,
    and the values of the "file" lines (one per file) in order. Nothing when
    there is no such file."""
    values, files = {}, []
    if os.path.exists(path):
        with open(path, "r", errors="replace") as f:
            for line in f:
                key, _, value = line.rstrip("\r\n").partition("=")
                if key == "file":
                    files.append(value)
                else:
                    values[key] = value
    return values, files


def read_report(path):
    report, listed = read_records(path)
    files = {}
    for value in listed:
        name, _, size = value.rpartition(":")
        files[name] = int(size)
    return report, files


def write_files(folder, files):
    """Writes each (name, bytes) of files into folder (made if missing);
    returns the paths by name."""
    os.makedirs(folder, exist_ok=True)
    paths = {}
    for name, data in files:
        paths[name] = os.path.join(folder, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    return paths


def sign(work, unsigned, signed):
    """Signs unsigned into signed (Authenticode) with a fresh self-signed
    certificate and key made in work."""
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=SE end-to-end test"], check=True, capture_output=True)
    if os.path.exists(signed):
        os.remove(signed)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned, "-out", signed],
                   check=True, capture_output=True)


# ---------------------------------------------------------------- native ---

class NativeDriver:
    name = "native"

    def __init__(self, args):
        self.launcher = args.launcher
        self.setup = args.setup
        self.root = os.path.join(args.workdir, "native")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        with open(self.launcher, "rb") as f:
            self.stub = f.read()
        with open(self.setup, "rb") as f:
            self.setup_bytes = f.read()

    def temp_dir(self):
        return os.path.join(self.root, "tmp")

    def package_path(self, scenario):
        d = os.path.join(self.root, scenario)
        os.makedirs(d, exist_ok=True)
        return os.path.join(d, "pkg")

    def host_path(self, path):
        return path

    def run(self, pkg, answer, env_extra, on_question=None, in_child=None, started=None, watch=None):
        """in_child: run in the launcher's process before exec; started(proc,
        master): after the start, returns what it read from the terminal;
        watch(proc, master): called before each wait for the terminal's
        output (every 20 ms at least), e.g. to send signals."""
        os.chmod(pkg, 0o755)
        res = Result()
        env = dict(os.environ, TMPDIR=self.temp_dir(), SE_E2E_PACKAGE=pkg)
        env.update(env_extra)
        master, slave = os.openpty()
        tty.setraw(slave)

        def own_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if in_child:
                in_child()

        proc = subprocess.Popen([pkg], stdin=slave, stdout=slave, stderr=slave, env=env,
                                start_new_session=True, preexec_fn=own_terminal)
        os.close(slave)
        peak = PeakMemory(proc.pid, pkg)
        self.peak = peak
        buf = started(proc, master) if started else b""
        buf = self._consume(buf, res, master, answer, on_question)
        deadline = time.time() + 120
        while True:
            if time.time() > deadline:
                proc.kill()
                raise RuntimeError("launcher did not finish")
            if watch:
                watch(proc, master)
            ready, _, _ = select.select([master], [], [], 0.02 if watch else 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    if exited(proc):
                        break
                    continue
                buf += chunk
                buf = self._consume(buf, res, master, answer, on_question)
            elif exited(proc):
                break
        os.close(master)
        res.exit_code, res.max_rss_kb = wait_with_rusage(proc, peak)
        res.peak = peak
        res.log = buf.decode("latin-1")
        return res

    CAPTIONS = (b"Application Error", b"SE error", b"SE")

    def _consume(self, buf, res, master, answer, on_question):
        while True:
            if buf.startswith(b"\a"):
                res.events.append(("beep",))
                buf = buf[1:]
                continue
            for tail, question in ((b" [y/N] ", True), (b" [press Enter] ", False)):
                at = buf.find(tail)
                if at < 0:
                    continue
                line = buf[:at]
                for cap in self.CAPTIONS:
                    if line.startswith(cap + b": "):
                        res.events.append(("box", cap.decode(), line[len(cap) + 2:].decode("latin-1"), None))
                        break
                else:
                    res.events.append(("box", "?", line.decode("latin-1"), None))
                if question:
                    if on_question:
                        on_question()
                    self.peak.wait_sample()
                    os.write(master, b"y\n" if answer == "yes" else b"n\n")
                else:
                    os.write(master, b"\n")
                buf = buf[at + len(tail):]
                break
            else:
                return buf

    def temp_listing(self):
        t = self.temp_dir()
        return sorted(os.listdir(t)) if os.path.isdir(t) else []


# ------------------------------------------------------------------ wine ---

def free_display():
    for n in range(91, 160):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return n
    raise RuntimeError("no free X display")


class WineDriver:
    name = "wine"
    relay = True  # off: no call log, no boxes recorded (for measuring)

    def __init__(self, args):
        self.launcher = args.launcher
        self.root = os.path.join(args.workdir, "wine")
        for d in ("pkgs",):
            shutil.rmtree(os.path.join(self.root, d), ignore_errors=True)
        os.makedirs(os.path.join(self.root, "pkgs"), exist_ok=True)
        with open(self.launcher, "rb") as f:
            self.stub = f.read()
        with open(args.setup, "rb") as f:
            self.setup_bytes = f.read()
        self.plant_dll = args.plant_dll
        self.swap_start = args.swap_start if args.swap_start and os.path.exists(args.swap_start) else None
        self.image_base, self.image_size, wide = pe_image_range(self.stub)
        self.wine = args.wine
        # The prefix follows the Wine loader: 64-bit Wine runs 32-bit
        # programs too, in a 64-bit prefix, as 64-bit Windows does (WoW64).
        wide = wide or is_elf64(shutil.which(self.wine) or self.wine)
        self.arch = "win64" if wide else "win32"
        # A prefix named in the environment (one per kind, made once by the
        # caller) is used first, then --wine-prefix, then one in the workdir.
        self.prefix = (os.environ.get("SE_E2E_WINEPREFIX64" if wide else "SE_E2E_WINEPREFIX") or args.wine_prefix
                       or os.path.join(args.workdir, "wineprefix"))
        # The server that belongs to this wine binary (the wineserver script
        # picks the 64-bit one whenever it is installed).
        name = "wineserver64" if wide else "wineserver32"
        loader_dir = os.path.dirname(os.path.realpath(shutil.which(self.wine) or self.wine))
        found = [os.path.join(d, name) for d in (loader_dir, "/usr/lib/wine") if os.path.exists(os.path.join(d, name))]
        self.wineserver = found[0] if found else "wineserver"
        self.display = free_display()
        self.xvfb = subprocess.Popen(["Xvfb", ":%d" % self.display, "-screen", "0", "800x600x16", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % self.display):
                break
            time.sleep(0.1)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH=self.arch, DISPLAY=":%d" % self.display,
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree=;mshtml=")
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            print("e2e: creating the Wine prefix %s (once; slow)" % self.prefix, flush=True)
            try:
                subprocess.run([self.wine, "wineboot", "-i"], env=self.env, timeout=1200,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                # A 64-bit prefix also sets up its 32-bit side, which hangs
                # where 32-bit programs run only under emulation; the 64-bit
                # side is complete by then.
                subprocess.run([self.wineserver, "-k"], env=self.env, timeout=120)
            if not os.path.exists(os.path.join(self.prefix, "system.reg")):
                raise RuntimeError("wineboot did not create the prefix %s" % self.prefix)
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=600)
        # Relay only the services the launcher uses: the full log of every
        # call in every process runs to gigabytes.
        subprocess.run([self.wine, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                        "/d", ";".join(RELAYED), "/f"], env=self.env, check=True, timeout=600,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Keep one server for all runs.
        self.server = subprocess.Popen([self.wineserver, "-p", "-f"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = subprocess.run([self.wine, "cmd", "/c", "echo", "%TEMP%"], env=self.env, capture_output=True,
                             timeout=600).stdout.decode("latin-1").strip()
        self.temp = subprocess.run([self.wine, "winepath", "-u", out], env=self.env, capture_output=True,
                                   timeout=600).stdout.decode().strip()
        os.makedirs(self.temp, exist_ok=True)

    def close(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, timeout=120)
        self.server.wait(timeout=60)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)

    def temp_dir(self):
        return self.temp

    def package_path(self, scenario):
        d = os.path.join(self.root, "pkgs", scenario)
        os.makedirs(d, exist_ok=True)
        return os.path.join(d, "pkg.exe")

    @staticmethod
    def host_path(path):
        return "Z:" + path.replace("/", "\\")

    def run(self, pkg, answer, env_extra, on_question=None, launch=None):
        """launch: the Windows program (and its arguments) that starts the
        package instead of Wine itself; the package's path is added last."""
        res = self.run_once(pkg, answer, env_extra, on_question, launch)
        if self.relay and not res.calls and res.exit_code != 0:
            # Not one call of the launcher's own code: Wine did not get the
            # program going at all (a 32-bit start under emulation on a busy
            # machine has been seen to end so). Once more; a launcher that
            # cannot start still fails the second time.
            print("  Wine did not start the launcher (exit %r, no call of its code logged); once more"
                  % res.exit_code, flush=True)
            res = self.run_once(pkg, answer, env_extra, on_question, launch)
        return res

    def run_once(self, pkg, answer, env_extra, on_question=None, launch=None):
        res = Result()
        relay = pkg + ".relay"
        env = dict(self.env, WINEDEBUG="-all,+relay" if self.relay else "-all", SE_E2E_PACKAGE=self.host_path(pkg))
        env.update(env_extra)
        with open(relay, "wb") as log:
            argv = [self.wine] + (launch + [self.host_path(pkg)] if launch else [pkg])
            proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=log)
            peak = PeakMemory(proc.pid, pkg)
            seen = set()
            # A 32-bit launcher in a 64-bit prefix runs emulated where the
            # kernel runs no 32-bit programs: minutes on a busy machine.
            deadline = time.time() + 1200
            while not exited(proc):
                if time.time() > deadline:
                    proc.kill()
                    raise RuntimeError("launcher did not finish")
                for title in ("SE", "SE error", "Application Error"):
                    ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env,
                                         capture_output=True).stdout.split()
                    for wid in ids:
                        if wid in seen:
                            continue
                        seen.add(wid)
                        time.sleep(0.5)
                        if title == "SE":
                            if on_question:
                                on_question()
                            peak.wait_sample()
                            key = "Return" if answer == "yes" else "n"
                        else:
                            key = "Return"
                        subprocess.run(["xdotool", "key", "--window", wid, key], env=env)
                time.sleep(0.3)
            res.exit_code, res.max_rss_kb = wait_with_rusage(proc, peak)
        res.peak = peak
        if not self.relay:
            os.remove(relay)
            return res
        res.calls = relay_calls(relay, self.image_base, self.image_size)
        # The full log runs to hundreds of megabytes; keep the launcher's part.
        with open(relay + ".launcher", "w") as f:
            f.writelines("%s(%s)\n" % call for call in res.calls)
        os.remove(relay)
        for fn, args in res.calls:
            if fn == "MessageBeep":
                res.events.append(("beep",))
            elif fn == "MessageBoxA":
                parts = split_args(args)
                res.events.append(("box", unquote(parts[2]), unquote(parts[1]), int(parts[3], 16)))
        return res

    def temp_listing(self):
        return sorted(os.listdir(self.temp))


def is_elf64(path):
    """True for a 64-bit ELF program (wine64); the wine script is not one."""
    try:
        with open(os.path.realpath(path), "rb") as f:
            return f.read(5) == b"\x7fELF\x02"
    except OSError:
        return False


def pe_image_range(image):
    """(image base, image size, is PE32+) from a PE file's optional header."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    opt = pe + 24
    wide = struct.unpack_from("<H", image, opt)[0] == 0x20B
    base = struct.unpack_from("<Q", image, opt + 24)[0] if wide else struct.unpack_from("<I", image, opt + 28)[0]
    size = struct.unpack_from("<I", image, opt + 56)[0]
    return base, size, wide


RELAYED = ("SetDefaultDllDirectories", "GetModuleHandleA", "GetModuleFileNameA", "CreateFileA", "GetFileSizeEx",
           "SetFilePointerEx", "ReadFile", "WriteFile", "CloseHandle", "MessageBeep", "MessageBoxA", "GetSystemTime",
           "GetTempPathA", "CreateDirectoryA", "CreateProcessA", "WaitForSingleObject", "GetExitCodeProcess",
           "CreateFileW", "FindFirstFileW", "FindNextFileW", "FindClose", "SetFileAttributesW", "DeleteFileW",
           "RemoveDirectoryW", "GetFileInformationByHandle", "ExitProcess", "CreateJobObjectA",
           "CreateIoCompletionPort", "SetInformationJobObject", "AssignProcessToJobObject", "ResumeThread",
           "GetQueuedCompletionStatus", "CreateFileMappingA", "MapViewOfFile", "UnmapViewOfFile",
           "NtAreMappedFilesTheSame")

CALL_RE = re.compile(r"^([0-9a-f]+):Call ([\w.]+)\.(\w+)\((.*)\) ret=([0-9a-f]+)$")


def relay_calls(path, base, size):
    """The calls that the launcher's code made, in order. Other processes
    (setup.exe, Wine's own helpers) may load at the same base and write to
    the same log, so only the thread that restricted the DLL search counts:
    the launcher's one thread, whose first act that is."""
    calls = []
    tid = None
    with open(path, "r", errors="replace") as f:
        for line in f:
            m = CALL_RE.match(line.rstrip("\n"))
            if not m or not base <= int(m.group(5), 16) < base + size:
                continue
            if tid is None and m.group(3) in ("GetModuleHandleA", "SetDefaultDllDirectories"):
                tid = m.group(1)
            if m.group(1) == tid:
                calls.append((m.group(3), m.group(4)))
    return calls


def split_args(args):
    """Splits a relay argument list at top-level commas (strings may hold them)."""
    parts, cur, quoted, escaped = [], "", False, False
    for ch in args:
        if escaped:
            cur += ch
            escaped = False
        elif ch == "\\" and quoted:
            cur += ch
            escaped = True
        elif ch == '"':
            quoted = not quoted
            cur += ch
        elif ch == "," and not quoted:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return parts


ESCAPES = {"r": "\r", "n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unquote(arg):
    """'0040a000 "text"' -> text, with the relay's escapes undone."""
    m = re.search(r'"(.*)"', arg)
    if not m:
        return ""
    return re.sub(r'\\(x[0-9a-fA-F]{2}|.)',
                  lambda e: chr(int(e.group(1)[1:], 16)) if e.group(1)[0] == "x" and len(e.group(1)) == 3
                  else ESCAPES.get(e.group(1), e.group(1)), m.group(1))


def dword(arg):
    """A relay argument as the 32-bit value it was passed as (64-bit Wine
    prints whole registers, upper halves included)."""
    return arg.strip()[-8:]


# ------------------------------------------------------------- scenarios ---

class Runner:
    def __init__(self, driver, builder, workdir):
        self.d = driver
        self.b = builder
        self.workdir = workdir
        self.failures = []
        self.current = ""

    def check(self, cond, what):
        if not cond:
            self.failures.append("%s: %s" % (self.current, what))
            print("  FAIL %s" % what, flush=True)

    def clean_temp(self):
        def writable_then_retry(func, path, _):
            os.chmod(os.path.dirname(path), 0o700)
            if os.path.isdir(path) and not os.path.islink(path):
                os.chmod(path, 0o700)
            func(path)

        t = self.d.temp_dir()
        if os.path.isdir(t):
            for name in os.listdir(t):
                if name.startswith("se_"):
                    shutil.rmtree(os.path.join(t, name), onerror=writable_then_retry)
        else:
            os.makedirs(t)

    def work_folders(self):
        return [n for n in self.d.temp_listing() if n.startswith("se_")]

    def run(self, name, data, answer="yes", exit_env=None, on_question=None, extra_env=None, **driver):
        self.current = name
        print("e2e %s: %s" % (self.d.name, name), flush=True)
        self.clean_temp()
        pkg = self.d.package_path(name)
        with open(pkg, "wb") as f:
            f.write(data)
        report = pkg + ".report"
        if os.path.exists(report):
            os.remove(report)
        env = {"SE_E2E_REPORT": self.d.host_path(report)}
        if exit_env is not None:
            env["SE_E2E_EXIT"] = str(exit_env)
        env.update(extra_env or {})
        start = time.time()
        res = self.d.run(pkg, answer, env, on_question, **driver)
        res.report, res.files = read_report(report)
        res.temp_after = self.work_folders()
        res.pkg = pkg
        print("  exit %s in %.1f s; boxes %r" % (res.exit_code, time.time() - start, res.boxes()), flush=True)
        return res

    # -- helpers -----------------------------------------------------------
    def std_entries(self, setup=True, readme=b"read me\r\nplease\r\n"):
        entries = []
        if setup:
            entries.append((b"setup.exe", self.b.block(self.d.setup_bytes)))
        entries.append((b"readme.txt", self.b.block(readme)))
        return entries

    def se(self, entries, **kw):
        return Builder.se(self.d.stub, entries, **kw)

    def expect_boxes(self, res, boxes):
        self.check(res.boxes() == [(c, t) for c, t, _ in boxes], "boxes %r, want %r" % (res.boxes(), boxes))
        if self.d.name == "wine":
            flags = [e[3] for e in res.events if e[0] == "box"]
            self.check(flags == [f for _, _, f in boxes], "box flags %r" % flags)

    def expect_beep_before_error_boxes(self, res):
        ev = res.events
        for i, e in enumerate(ev):
            if e[0] == "box" and e[1] == "SE error":
                self.check(i > 0 and ev[i - 1] == ("beep",), "warning sound right before %r" % e[2])
        if self.d.name == "wine":
            beeps = [a for f, a in res.calls if f == "MessageBeep"]
            self.check(all(a == "00000030" for a in beeps), "MessageBeep(0x30): %r" % beeps)

    def expect_no_folder(self, res):
        self.check(res.temp_after == [], "work folders left: %r" % res.temp_after)
        self.check(res.report == {}, "setup.exe ran")

    # -- the scenarios -----------------------------------------------------
    def all(self, only):
        names = [n for n in dir(self) if n.startswith("t_")]
        for n in sorted(names):
            if only and n[2:] not in only:
                continue
            try:
                getattr(self, n)()
            except Exception as e:  # a broken scenario fails, the others still run
                self.current = n[2:]
                self.check(False, "raised %r" % e)

    def t_01_not_valid(self):
        res = self.run("not_valid", self.d.stub)
        self.check(res.exit_code == 2, "exit %r, want 2" % res.exit_code)
        self.expect_boxes(res, [("SE error", "Not a valid SE file", 0)])
        self.expect_beep_before_error_boxes(res)
        self.expect_no_folder(res)

    def t_02_declined(self):
        res = self.run("declined", self.se(self.std_entries(), prompt=b"Install the demo?"), answer="no")
        self.check(res.exit_code == 0, "exit %r, want 0" % res.exit_code)
        self.expect_boxes(res, [("SE", "Install the demo?", 0x24)])
        self.expect_no_folder(res)

    def t_03_success(self):
        readme = b"read me\r\nplease\r\n"
        res = self.run("success", self.se(self.std_entries(readme=readme), prompt=b"Install the demo?"),
                       exit_env=5)
        self.check(res.exit_code == 5, "exit %r, want setup's 5" % res.exit_code)
        self.expect_boxes(res, [("SE", "Install the demo?", 0x24)])
        cwd = res.report.get("cwd", "")
        sep = "\\" if self.d.name == "wine" else "/"
        self.check(re.search(r"[\\/]se_\d+$", cwd) is not None, "installer's folder %r" % cwd)
        # Readable by others meanwhile. (Writing is refused by the system
        # itself while the file runs as a program: Windows and Wine lock a
        # running image, Linux answers ETXTBSY.)
        self.check(res.report.get("package_r") == "1", "SE file readable meanwhile: %r" % res.report)
        self.check(res.files.get("setup.exe") == len(self.d.setup_bytes), "setup.exe size %r" % res.files)
        self.check(res.files.get("readme.txt") == len(readme), "readme.txt size %r" % res.files)
        self.check(set(res.files) == {"setup.exe", "readme.txt"}, "files around setup.exe %r" % res.files)
        cmd = res.report.get("cmdline", "")
        self.check(cmd.strip('"').endswith(sep + "setup.exe") and cmd.count("setup.exe") == 1,
                   "no arguments: %r" % cmd)
        self.check(res.temp_after == [], "work folder and leftovers removed: %r" % res.temp_after)
        if self.d.name == "wine":
            self.check_success_calls(res, cwd)

    def t_21_sepack_made_and_signed(self):
        # An SE file as users make it: sepack create with this launcher as the
        # stub; under Wine also signed (Authenticode), which puts a
        # certificate table behind the trailer.
        if not getattr(self, "sepack", None):
            print("e2e %s: sepack_made: skipped (no --sepack)" % self.d.name, flush=True)
            return
        work = os.path.join(self.workdir, "sepack_made")
        paths = write_files(work, (("stub", self.d.stub), ("setup.exe", self.d.setup_bytes),
                                   ("readme.txt", b"read me\r\nplease\r\n")))
        made = os.path.join(work, "made.exe")
        subprocess.run([self.sepack, "create", "--force", "-o", made, "--stub", paths["stub"],
                        "--prompt", "Install the demo?", "setup.exe=" + paths["setup.exe"],
                        paths["readme.txt"]], check=True)
        variants = [("sepack_made", made)]
        if self.d.name == "wine" and shutil.which("osslsigncode") and shutil.which("openssl"):
            signed = os.path.join(work, "signed.exe")
            sign(work, made, signed)
            variants.append(("sepack_made_signed", signed))
        for name, path in variants:
            with open(path, "rb") as f:
                res = self.run(name, f.read(), exit_env=5)
            self.check(res.exit_code == 5, "exit %r, want setup's 5" % res.exit_code)
            self.expect_boxes(res, [("SE", "Install the demo?", 0x24)])
            self.check(res.files.get("setup.exe") == len(self.d.setup_bytes), "setup.exe size %r" % res.files)
            self.check(res.files.get("readme.txt") == 17, "readme.txt size %r" % res.files)
            self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)
        # create set the record mark in its copy of the launcher: the same
        # file without its checksum record (two entries: 28 + 4 * 2 bytes
        # after the stub), or with another prompt of the same length, is
        # refused before the question, by the launcher reading its own mark.
        with open(made, "rb") as f:
            data = f.read()
        stub = len(self.d.stub)
        prompt_at = data.rindex(b"Install the demo?")
        for name, bad in (("sepack_made_record_stripped", data[:stub] + data[stub + 36:]),
                          ("sepack_made_prompt_changed", data[:prompt_at] + b"Install the EVIL?" + data[prompt_at + 17:])):
            res = self.run(name, bad)
            self.check(res.exit_code == 2, "%s: exit %r, want 2" % (name, res.exit_code))
            self.expect_boxes(res, [("SE error", "Not a valid SE file", 0)])
            self.expect_no_folder(res)

    def t_23_resources_and_code_page(self):
        # A package with its own icon, version information and execution
        # level, and texts in code page 1252: Windows loads the changed
        # image, the box gets the prompt's CP-1252 bytes, and the installer
        # finds the entry under the name the user gave it.
        if self.d.name != "wine" or not getattr(self, "sepack", None):
            print("e2e %s: resources_and_code_page: skipped (Wine and --sepack only)" % self.d.name, flush=True)
            return
        work = os.path.join(self.workdir, "resources")
        readme = b"liesmich\r\n"
        paths = write_files(work, (("stub", self.d.stub), ("setup.exe", self.d.setup_bytes), ("readme.txt", readme),
                                   ("app.ico", icon_file())))
        made = os.path.join(work, "made.exe")
        subprocess.run([self.sepack, "create", "--force", "-o", made, "--stub", paths["stub"],
                        "--prompt", "Installer für Müller?", "--icon", paths["app.ico"],
                        "--version-info", "FileDescription=Installer für Müller", "--version-info",
                        "FileVersion=1.2.3.4", "--execution-level", "highestAvailable",
                        "setup.exe=" + paths["setup.exe"], "Über.txt=" + paths["readme.txt"]], check=True)
        with open(made, "rb") as f:
            res = self.run("resources_and_code_page", f.read(), exit_env=5, extra_env={"SE_E2E_OPEN": "Über.txt"})
        self.check(res.exit_code == 5, "exit %r, want setup's 5" % res.exit_code)
        self.expect_boxes(res, [("SE", "Installer f\xfcr M\xfcller?", 0x24)])
        boxes = [a for f, a in res.calls if f == "MessageBoxA"]
        self.check(boxes and '"Installer f\\xfcr M\\xfcller?"' in boxes[0], "prompt bytes in CP-1252: %r" % boxes)
        self.check(res.report.get("opened") == str(len(readme)), "Über.txt opened by its name: %r" % res.report)
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_22_package_planted_in_certificate_table(self):
        # A legitimately signed SE file whose certificate table has been
        # extended with a second payload and trailer: the table's size is
        # not hashed, and Windows accepts bytes behind the signer's blob, so
        # the signature still holds. sepack and the launcher must refuse it.
        # The launcher reads its own program file, so only the Windows one
        # (under Wine) can be handed a signed PE; natively sepack is checked
        # with a PE stub, and the launcher core with the fake platform.
        stub = self.d.stub if self.d.name == "wine" else getattr(self, "pe_stub", None)
        missing = [t for t in ("osslsigncode", "openssl") if shutil.which(t) is None]
        if not getattr(self, "sepack", None) or not stub or missing:
            print("e2e %s: planted_in_certificate_table: skipped (needs --sepack, a PE stub, %s)"
                  % (self.d.name, "osslsigncode and openssl"), flush=True)
            return
        self.current = "planted_in_certificate_table"
        print("e2e %s: planted_in_certificate_table: sepack%s" % (self.d.name, " and the launcher" * (
            self.d.name == "wine")), flush=True)
        work = os.path.join(self.workdir, "planted")
        paths = write_files(work, (("stub.exe", stub), ("setup.exe", self.d.setup_bytes),
                                   ("readme.txt", b"read me\r\n"), ("tiny", b"x")))
        made, planted_src, signed = (os.path.join(work, n) for n in ("made.exe", "second.exe", "signed.exe"))
        subprocess.run([self.sepack, "create", "--force", "-o", made, "--stub", paths["stub.exe"],
                        "--prompt", "Install the demo?", "setup.exe=" + paths["setup.exe"], paths["readme.txt"]],
                       check=True, capture_output=True)
        # The attacker's package: everything after a one-byte stub.
        subprocess.run([self.sepack, "create", "--force", "-o", planted_src, "--stub", paths["tiny"],
                        "--prompt", "Install the planted one?", "setup.exe=" + paths["setup.exe"]],
                       check=True, capture_output=True)
        sign(work, made, signed)
        with open(signed, "rb") as f:
            signed_bytes = f.read()
        with open(planted_src, "rb") as f:
            second = f.read()[1:]
        data = plant_in_certificate_table(signed_bytes, second)
        self.check(data is not None, "the signed file has a certificate table that ends it")
        if data is None:
            return
        self.check(data.endswith(SIG), "the planted package ends the file")
        pkg = os.path.join(work, "planted.exe")
        with open(pkg, "wb") as f:
            f.write(data)
        shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
        for args in (["test", pkg], ["list", pkg], ["extract", pkg, "-C", os.path.join(work, "out")]):
            r = subprocess.run([self.sepack] + args, capture_output=True)
            self.check(r.returncode == 1 and b"Not a valid SE file" in r.stderr,
                       "sepack %s: exit %d, %r" % (args[0], r.returncode, r.stderr[-200:]))
        self.check(not os.path.exists(os.path.join(work, "out")), "extract wrote nothing")
        r = subprocess.run([self.sepack, "test", signed], capture_output=True)
        self.check(r.returncode == 0, "the signed file itself passes sepack test: %r" % r.stdout[-200:])
        if self.d.name != "wine":
            return
        res = self.run("planted_in_certificate_table", data)
        self.check(res.exit_code == 2, "exit %r, want 2" % res.exit_code)
        self.expect_boxes(res, [("SE error", "Not a valid SE file", 0)])
        self.expect_beep_before_error_boxes(res)
        self.expect_no_folder(res)

    def check_success_calls(self, res, cwd):
        names = [f for f, _ in res.calls]
        args = dict()
        for f, a in res.calls:
            args.setdefault(f, []).append(a)
        first = [n for n in names if n not in ("malloc", "calloc", "free", "realloc", "memcpy", "memset", "strlen",
                                               "memmove", "GetModuleHandleA", "GetProcAddress")]
        self.check(names and "SetDefaultDllDirectories" in names[:4], "DLL search restricted first: %r" % names[:6])
        self.check(any(a == "00000800" for a in args.get("SetDefaultDllDirectories", [])),
                   "LOAD_LIBRARY_SEARCH_SYSTEM32")
        opens = args.get("CreateFileA", [])
        self.check(opens and [dword(a) for a in split_args(opens[0])[1:6]] ==
                   ["80000000", "00000003", "00000000", "00000003", "00000080"],
                   "own file: GENERIC_READ, share 3, OPEN_EXISTING: %r" % opens[:1])
        # Before anything of it is read, the own file is checked against the
        # running image: a read-only view of it, compared by the system with
        # the image's own, and let go.
        check = [(f, [dword(x) for x in split_args(a)]) for f, a in res.calls
                 if f in ("CreateFileMappingA", "MapViewOfFile", "NtAreMappedFilesTheSame", "UnmapViewOfFile")]
        self.check([f for f, _ in check] == ["CreateFileMappingA", "MapViewOfFile", "NtAreMappedFilesTheSame",
                                             "UnmapViewOfFile"], "own file checked against the image: %r" % check)
        if len(check) == 4:
            view = check[3][1][0]
            self.check(check[0][1][1:] == ["00000000", "00000002", "00000000", "00000000", "00000000"]
                       and check[1][1][1:] == ["00000004", "00000000", "00000000", "00000001"]
                       and check[2][1] == ["%08x" % (self.d.image_base & 0xFFFFFFFF), view],
                       "PAGE_READONLY mapping, one-byte FILE_MAP_READ view, compared with the image at %x: %r"
                       % (self.d.image_base, check))
            first_read = min(names.index(n) for n in ("GetFileSizeEx", "ReadFile") if n in names)
            self.check(names.index("UnmapViewOfFile") < first_read, "checked before the first read")
        # The other opens: the output files.
        saves = [[dword(a) for a in split_args(a)[1:6]] for a in opens[1:]]
        self.check(len(saves) == 2 and all(s == ["c0000000", "00000000", "00000000", "00000002", "00000080"]
                                           for s in saves), "output files: R|W, no sharing, CREATE_ALWAYS %r" % saves)
        # After the installer, the removal holds each folder open while it
        # empties it (wide calls, full paths in the long form "\\?\..."):
        # the work folder first, then each one found in a folder held.
        top = "\\\\?\\" + cwd.lower()
        held = [(unquote(split_args(a)[0]), [dword(x) for x in split_args(a)[1:6]])
                for a in args.get("CreateFileW", [])]
        self.check(held and held[0][0].lower() == top, "the removal holds the work folder first: %r" % held[:1])

        def in_held(path, folders):
            """path names an entry (not "." or "..") of one of the folders."""
            parent, _, name = path.lower().rpartition("\\")
            return parent in folders and name not in ("", ".", "..")

        self.check(all(in_held(p, {h.lower() for h, _ in held[:i + 1]}) for i, (p, _) in enumerate(held[1:])),
                   "each folder held is one in a folder held before: %r" % held)
        self.check(all(h == ["00000080", "00000003", "00000000", "00000003", "02200000"] for _, h in held),
                   "folders held: FILE_READ_ATTRIBUTES, no delete sharing, OPEN_EXISTING, "
                   "BACKUP_SEMANTICS|OPEN_REPARSE_POINT: %r" % held)
        self.check(len(args.get("GetFileInformationByHandle", [])) == len(held)
                   and all(names[i + 1: i + 2] == ["GetFileInformationByHandle"]
                           for i, n in enumerate(names) if n == "CreateFileW"),
                   "every held folder checked for a reparse point as soon as it is held")
        self.check(args.get("GetTempPathA", [""])[0].startswith("0000012b"), "GetTempPathA(299)")
        cp = split_args(args.get("CreateProcessA", [""])[0]) if "CreateProcessA" in args else []
        self.check(len(cp) == 10 and dword(cp[1]) == "00000000" and dword(cp[4]) == "ffffffff"
                   and dword(cp[5]) == "00000024" and dword(cp[6]) == "00000000" and unquote(cp[7]).lower() == cwd.lower()
                   and unquote(cp[0]).lower() == (cwd + "\\setup.exe").lower(),
                   "CreateProcessA arguments %r" % cp)
        self.check(any(a.endswith(",ffffffff") for a in args.get("WaitForSingleObject", [])), "INFINITE wait")
        finds = [unquote(a) for a in args.get("FindFirstFileW", [])]
        self.check(finds and all(p.endswith("\\*") for p in finds)
                   and {p[:-2].lower() for p in finds} == {h.lower() for h, _ in held},
                   "every held folder listed, every entry (\\*): %r" % finds)
        # Each file loses its marks (FILE_ATTRIBUTE_NORMAL) right before it
        # is deleted; folders and files go by their path in a held folder
        # (the work folder itself, by its long form, is checked below).
        removal = [(f, unquote(a), a) for f, a in res.calls
                   if f in ("SetFileAttributesW", "DeleteFileW", "RemoveDirectoryW") and unquote(a).lower() != top]
        deletes = [i for i, (f, _, _) in enumerate(removal) if f == "DeleteFileW"]
        self.check(deletes and all(i > 0 and removal[i - 1][0] == "SetFileAttributesW"
                                   and removal[i - 1][1] == removal[i][1] and removal[i - 1][2].endswith(",00000080")
                                   for i in deletes), "FILE_ATTRIBUTE_NORMAL before each delete: %r" % removal)
        self.check(all(in_held(p, {h.lower() for h, _ in held}) for _, p, _ in removal),
                   "everything removed is an entry of a held folder: %r" % removal)
        subfolders = sorted(p.lower() for f, p, _ in removal if f == "RemoveDirectoryW")
        self.check(subfolders == sorted({h.lower() for h, _ in held[1:]}),
                   "each held subfolder removed once emptied: %r" % subfolders)
        order = [n for n in names if n in ("MessageBoxA", "CreateDirectoryA", "CreateProcessA", "WaitForSingleObject",
                                           "CloseHandle", "CreateFileW", "FindFirstFileW", "RemoveDirectoryW")]
        # question, folder (its files' handles closed as they are written),
        # installer started and awaited, own file closed, then the removal,
        # the folder itself last
        start = order.index("CreateProcessA") if "CreateProcessA" in order else 0
        before = [n for n in order[:start] if n != "CloseHandle"]
        self.check(before == ["MessageBoxA", "CreateDirectoryA"], "calls before the installer %r" % before)
        self.check_run_step(res.calls)
        # The work folder, let go by then (every hold closed), goes last, by
        # the long form that the removal held it by.
        tops = [i for i, (f, a) in enumerate(res.calls) if f == "RemoveDirectoryW" and unquote(a).lower() == top]
        self.check(order[-1] == "RemoveDirectoryW" and len(tops) == 1 and tops[0] == len(names) - 1 - names[::-1].index(
            "RemoveDirectoryW"), "work folder removed last, by %s: %r" % (top, order[-3:]))
        if "CreateFileW" in names and tops:
            removing = names[names.index("CreateFileW"):tops[0]]
            self.check(removing.count("CloseHandle") == len(held), "every held folder let go before the work folder "
                       "goes: %d of %d" % (removing.count("CloseHandle"), len(held)))
        st = [a for f, a in res.calls if f == "CreateProcessA"]
        self.check(bool(st), "installer started")

    def check_run_step(self, calls):
        """The installer is started suspended, put into a new job whose
        completion port reports the job's end, resumed, and awaited through
        the port until no process of the job is left; then its own exit code
        is read and every handle closed, the own file last, before the
        removal starts. Handles are followed from call to call."""
        names = [f for f, _ in calls]
        if "CreateProcessA" not in names or "CreateFileW" not in names:
            self.check(False, "installer started, then the removal: %r" % names)
            return
        # The removal starts by holding the work folder open (CreateFileW),
        # then lists it.
        start = names.index("CreateProcessA") + 1
        end = next(i for i in range(start, len(names)) if names[i] in ("CreateFileW", "FindFirstFileW"))
        step = [(f, [dword(a) for a in split_args(a)]) for f, a in calls[start:end]]
        got = [f for i, (f, _) in enumerate(step) if i == 0 or (f, step[i - 1][0]) !=
               ("GetQueuedCompletionStatus", "GetQueuedCompletionStatus")]
        want = ["CreateJobObjectA", "CreateIoCompletionPort", "SetInformationJobObject", "SetInformationJobObject",
                "AssignProcessToJobObject", "ResumeThread", "CloseHandle", "GetQueuedCompletionStatus", "CloseHandle",
                "CloseHandle", "WaitForSingleObject", "GetExitCodeProcess", "CloseHandle", "CloseHandle"]
        if got != want:
            self.check(False, "run step %r, want %r" % (got, want))
            return
        args = [a for _, a in step]
        waits = [a for f, a in step if f == "GetQueuedCompletionStatus"]
        job, process, thread, port = args[2][0], args[4][1], args[5][0], waits[0][0]
        tail = args[-6:]  # port and job closed, wait, exit code, process closed, own file closed
        self.check(args[1][0] == "ffffffff", "a new completion port: %r" % args[1])
        self.check(args[2][:2] == [job, "00000002"] and args[3][:2] == [job, "00000007"],
                   "breakaway allowed, then the port joined to the job: %r" % args[2:4])
        self.check(args[4][0] == job and args[6] == [thread] and thread != process,
                   "installer put into the job, then its thread resumed and closed: %r" % args[4:7])
        self.check(all(w[0] == port and w[4] == "ffffffff" for w in waits), "port read without a time limit %r" % waits)
        self.check(tail[0] == [port] and tail[1] == [job], "port and job closed: %r" % tail[:2])
        self.check(tail[2] == [process, "ffffffff"] and tail[3][0] == process and tail[4] == [process]
                   and tail[5] != [process], "installer's exit code read, its handle closed: %r" % tail[2:])

    def t_04_block_sizes_1_to_4(self):
        entries = self.std_entries() + [(("tiny%d" % n).encode(), b"\x01" * n) for n in range(1, 5)]
        res = self.run("block_sizes_1_to_4", self.se(entries))
        self.check(res.exit_code == 3, "exit %r, want 3" % res.exit_code)
        self.expect_boxes(res, [("SE", "Install?", 0x24), ("SE error", "Error extracting files", 0)])
        self.expect_beep_before_error_boxes(res)
        self.check(res.report == {}, "setup.exe must not run")
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_05_crlf_prompt(self):
        res = self.run("crlf_prompt", self.se(self.std_entries(), prompt=b"Line one\r\nLine two"), answer="no")
        # The terminal gets a plain line break.
        shown = "Line one\r\nLine two" if self.d.name == "wine" else "Line one\nLine two"
        self.expect_boxes(res, [("SE", shown, 0x24)])
        self.check(res.exit_code == 0, "exit %r" % res.exit_code)

    def t_06_prompt_with_zero_byte(self):
        res = self.run("prompt_zero_byte", self.se(self.std_entries(), prompt=b"Shown\x00hidden"), answer="no")
        self.expect_boxes(res, [("SE", "Shown", 0x24)])

    def t_07_negative_prompt_size(self):
        res = self.run("negative_prompt_size", self.se(self.std_entries(), prompt_size=-3))
        self.expect_boxes(res, [("SE", "Install?", 0x24)])
        self.check(res.exit_code == 0 and res.report.get("cwd"), "payload found, setup ran: exit %r" % res.exit_code)

    def t_08_no_entries(self):
        res = self.run("no_entries", self.se([]))
        self.check(res.exit_code == 4, "exit %r, want 4" % res.exit_code)
        self.expect_boxes(res, [("SE", "Install?", 0x24)])
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_09_no_setup(self):
        res = self.run("no_setup", self.se(self.std_entries(setup=False)))
        self.check(res.exit_code == 4, "exit %r, want 4" % res.exit_code)
        self.expect_boxes(res, [("SE", "Install?", 0x24)])
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_10_block_past_end(self):
        entries = self.std_entries()
        res = self.run("block_past_end", self.se(entries, block_size_delta={1: 1000}))
        self.check(res.exit_code == 1, "exit %r, want 1" % res.exit_code)
        boxes = res.boxes()
        self.check(len(boxes) == 2 and boxes[1][0] == "Application Error" and
                   re.fullmatch(r"Exception EReadError in module pkg(\.exe)? at [0-9A-F]{8}\.\nStream read error\.",
                                boxes[1][1]) is not None, "top-level report %r" % boxes[1:])
        if self.d.name == "wine":
            flags = [e[3] for e in res.events if e[0] == "box"]
            self.check(flags[1:] == [0x2010], "report flags %r" % flags)
        # setup.exe was written before the error: it goes with the folder.
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_11_two_entries_one_name(self):
        entries = self.std_entries() + [(b"readme.txt", self.b.block(b"the later one wins"))]
        res = self.run("two_entries_one_name", self.se(entries))
        self.check(res.files.get("readme.txt") == len(b"the later one wins"), "later entry's file %r" % res.files)

    def t_12_dotdot_name(self):
        entries = self.std_entries() + [(b"..\\escape.txt", self.b.block(b"x")), (b"../escape.txt", self.b.block(b"x"))]
        res = self.run("dotdot_name", self.se(entries))
        self.check(res.exit_code == 2, "exit %r, want 2" % res.exit_code)
        self.expect_boxes(res, [("SE error", "Not a valid SE file", 0)])
        self.expect_no_folder(res)
        t = self.d.temp_dir()
        self.check(not os.path.exists(os.path.join(os.path.dirname(t.rstrip("/")), "escape.txt")), "nothing escaped")

    def t_13_existing_folder(self):
        # While the question is up, plant a folder (with a file in it) for
        # every name that a clock reading in the next seconds would draw
        # first: the launcher must draw again and leave them all alone.
        planted = {}
        second = {}

        def plant():
            now = time.time()
            start = int((now % 86400) * 1000)
            window = 8000 if self.d.name == "native" else 40000
            for ms in range(start - 500, start + window):
                m = ms % 86400000
                seed = (m * 134775813 + 1) & 0xFFFFFFFF
                n1 = (seed * 2147483647) >> 32
                seed = (seed * 134775813 + 1) & 0xFFFFFFFF
                second[(seed * 2147483647) >> 32] = m
                if n1 not in planted:
                    p = os.path.join(self.d.temp_dir(), "se_%d" % n1)
                    os.mkdir(p)
                    with open(os.path.join(p, "keep.txt"), "w") as f:
                        f.write("not yours")
                    planted[n1] = p

        res = self.run("existing_folder", self.se(self.std_entries()), on_question=plant)
        cwd = res.report.get("cwd", "")
        m = re.search(r"se_(\d+)$", cwd)
        used = int(m.group(1)) if m else None
        self.check(used is not None and used not in planted, "used a fresh folder: %r" % cwd)
        # After the first name the draws come from the system's random
        # source, not from the clock's generator, whose next names could
        # have been planted as well.
        self.check(used not in second, "drew again from the random source (%r)" % used)
        intact = all(os.path.exists(os.path.join(p, "keep.txt")) for p in planted.values())
        self.check(intact, "planted folders untouched")
        self.check(res.exit_code == 0, "exit %r" % res.exit_code)
        left = set(self.work_folders()) - {"se_%d" % n for n in planted}
        self.check(left == set(), "own folder removed: %r" % left)

    def t_14_planted_dll(self):
        if self.d.name != "wine":
            return
        pkg = self.d.package_path("planted_dll")
        folder = os.path.dirname(pkg)
        names = ["uxtheme", "version", "dwmapi", "imm32", "msimg32", "comctl32", "cryptbase", "winmm"]
        for n in names:
            shutil.copy(self.d.plant_dll, os.path.join(folder, n + ".dll"))
        res = self.run("planted_dll", self.se(self.std_entries()))
        loaded = [f for f in os.listdir(folder) if f.endswith(".loaded")]
        self.check(loaded == [], "planted DLLs loaded: %r" % loaded)
        self.check(res.exit_code == 0, "exit %r" % res.exit_code)

    def t_15_symlink_left_by_installer(self):
        if self.d.name != "native":
            return
        outside = os.path.join(self.workdir, "outside")
        os.makedirs(outside, exist_ok=True)
        with open(os.path.join(outside, "precious.txt"), "w") as f:
            f.write("keep")
        res = self.run("symlink_left", self.se(self.std_entries()), extra_env={"SE_E2E_OUTSIDE": outside})
        self.check(os.path.exists(os.path.join(outside, "precious.txt")), "link target untouched")
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)


    def t_16_relative_tmpdir(self):
        if self.d.name != "native":
            return
        # The installer runs from the work folder: a relative TMPDIR must not
        # leave it with a path that no longer leads anywhere.
        res = self.run("relative_tmpdir", self.se(self.std_entries()),
                       extra_env={"TMPDIR": os.path.relpath(self.d.temp_dir())})
        self.check(res.exit_code == 0, "exit %r, want 0 (setup ran)" % res.exit_code)
        cwd = res.report.get("cwd", "")
        self.check(cwd.startswith("/") and os.path.realpath(os.path.dirname(cwd)) ==
                   os.path.realpath(self.d.temp_dir()), "installer's folder %r" % cwd)
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_17_control_characters_in_prompt(self):
        if self.d.name != "native":
            return
        res = self.run("control_prompt", self.se(self.std_entries(), prompt=b"Evil\x1b]0;title\x07 \x1b[2J"),
                       answer="no")
        self.expect_boxes(res, [("SE", "Evil\\x1B]0;title\\x07 \\x1B[2J", 0x24)])

    def t_18_installer_hands_over(self):
        # A bootstrapper: setup.exe starts a second process and ends at once;
        # that process reads every file of the work folder a moment later.
        # The launcher must wait for it, and remove the folder only then.
        verdict = os.path.join(self.workdir, "handover.verdict")
        if os.path.exists(verdict):
            os.remove(verdict)
        readme = bytes(range(256)) * 40
        res = self.run("installer_hands_over", self.se(self.std_entries(readme=readme)), exit_env=5,
                       extra_env={"SE_E2E_HANDOVER": self.d.host_path(verdict)})
        self.check(res.exit_code == 5, "exit %r, want setup's own 5" % res.exit_code)
        self.expect_boxes(res, [("SE", "Install?", 0x24)])
        seen, listed = read_records(verdict)
        lines = {}
        for value in listed:
            name, _, rest = value.partition(":")
            lines[name] = rest
        self.check(seen.get("verdict") == "good", "second process's verdict %r %r" % (seen, lines))
        for name, data in ((b"setup.exe", self.d.setup_bytes), (b"readme.txt", readme)):
            want = "%d:%08x" % (len(data), fnv1a(data))
            self.check(lines.get(name.decode()) == want, "%s read by the second process: %r, want %s"
                       % (name.decode(), lines.get(name.decode()), want))
        self.check(res.temp_after == [], "work folder removed after the second process: %r" % res.temp_after)


    def t_23_own_file_swapped(self):
        # Someone renames another package onto the launcher's path after the
        # start (on Windows: between the start and the launcher's own open,
        # with the rights that UAC granted the signed file). The launcher
        # must show and install the package it was started from, or refuse;
        # never the one now at its path.
        good = self.se(self.std_entries(), prompt=b"Install the demo?")
        evil = self.se(self.std_entries(readme=b"EVIL"), prompt=b"EVIL")
        pkg = self.d.package_path("own_file_swapped")
        other = os.path.join(os.path.dirname(pkg), "other")

        def prepare():
            for path in (other, pkg + ".started"):
                if os.path.exists(path):
                    os.remove(path)
            with open(other, "wb") as f:
                f.write(evil)
            os.chmod(other, 0o755)

        if self.d.name == "wine":
            helper = getattr(self.d, "swap_start", None)
            if not helper:
                print("e2e wine: own_file_swapped: skipped (no --swap-start)", flush=True)
                return
            prepare()
            # The helper starts the package suspended, renames it away and
            # the other one onto its path, and only then lets it run.
            res = self.run("own_file_swapped", good, exit_env=5, launch=[helper, self.d.host_path(other)])
            self.check(os.path.exists(pkg + ".started"), "the helper swapped the files")
            self.check(res.exit_code == 2, "exit %r, want 2" % res.exit_code)
            self.expect_boxes(res, [("SE error", "Not a valid SE file", 0)])
            self.expect_no_folder(res)
            return
        # Natively the launcher is held after each of its system calls from
        # the start to its question in turn (one run each), and the files are
        # swapped right there.
        installed = refused = 0
        for k in range(1, 1000):
            prepare()
            tracer = SwapAtSystemCall(k, lambda: (os.rename(pkg, pkg + ".started"), os.rename(other, pkg)))
            res = self.run("own_file_swapped", good, exit_env=5, in_child=trace_me, started=tracer.started)
            shown = [t for c, t in res.boxes() if c == "SE"]
            self.check(shown in ([], ["Install the demo?"]), "at system call %d: asked %r" % (k, shown))
            if not tracer.swapped:
                break  # the question came before the k-th call: every point is done
            if res.exit_code == 5:
                installed += 1
                self.check(res.files.get("readme.txt") == 17, "at system call %d: installed %r" % (k, res.files))
            else:
                refused += 1
                self.check(res.exit_code in (1, 2) and res.report == {}, "at system call %d: exit %r, ran %r"
                           % (k, res.exit_code, res.report))
            self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)
        self.check(installed > 0, "swapped at least once")
        print("  swapped at each of the first %d system calls: the original installed %d times, refused %d times"
              % (k - 1, installed, refused), flush=True)

    def t_24_stop_signals(self):
        # The requests to stop that a user, a terminal or a service manager
        # sends, at each phase: the work folder must go every time. During the
        # extraction the launcher stops, removes it and exits 128 + the
        # signal; while setup runs, the terminal's SIGINT and SIGQUIT reach
        # setup itself (the launcher ignores them) and SIGTERM and SIGHUP are
        # passed on to it; setup ends by the signal, and the launcher removes
        # the folder and exits with setup's 128 + signal.
        if self.d.name != "native":
            return
        big = self.b.block(b"\0" * (STOP_TEST_ENTRY_MIB << 20))
        data = self.se([(b"big.bin", big)] + self.std_entries())
        waiting = os.path.join(self.workdir, "setup.waiting")
        cases = (("extraction", signal.SIGTERM, "kill"), ("extraction", signal.SIGINT, "terminal"),
                 ("extraction", signal.SIGHUP, "kill"), ("setup", signal.SIGTERM, "kill"),
                 ("setup", signal.SIGHUP, "kill"), ("setup", signal.SIGINT, "terminal"),
                 ("setup", signal.SIGQUIT, "terminal"))
        for phase, sig, how in cases:
            if os.path.exists(waiting):
                os.remove(waiting)
            sent = []

            def watch(proc, master, phase=phase, sig=sig, how=how, sent=sent):
                if sent:
                    return
                if phase == "extraction":
                    big_files = [os.path.join(self.d.temp_dir(), n, "big.bin") for n in self.work_folders()]
                    due = any(os.path.exists(f) and os.path.getsize(f) > 0 for f in big_files)
                else:
                    due = os.path.exists(waiting)
                if not due:
                    return
                if how == "kill":
                    os.kill(proc.pid, sig)
                else:
                    # As a user's Ctrl-C (Ctrl-\): the terminal signals its
                    # whole foreground process group.
                    attrs = termios.tcgetattr(master)
                    attrs[3] |= termios.ISIG
                    termios.tcsetattr(master, termios.TCSANOW, attrs)
                    os.write(master, b"\x03" if sig == signal.SIGINT else b"\x1c")
                sent.append(time.time())

            name = "stop_%s_%s_%s" % (phase, signal.Signals(sig).name, how)
            res = self.run(name, data, extra_env={"SE_E2E_WAIT": waiting}, watch=watch)
            self.check(sent != [], "the signal was sent during the %s" % phase)
            self.check(res.exit_code == 128 + sig, "exit %r, want %d" % (res.exit_code, 128 + sig))
            self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)
            if phase == "extraction":
                self.check(res.report == {}, "setup never ran: %r" % res.report)
            else:
                self.check(res.report.get("cwd"), "setup ran")

    def t_25_sigchld_ignored(self):
        # Started by a daemon or a wrapper that ignores SIGCHLD (inherited):
        # setup's exit code still comes through.
        if self.d.name != "native":
            return
        res = self.run("sigchld_ignored", self.se(self.std_entries()), exit_env=7,
                       in_child=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        self.check(res.exit_code == 7, "exit %r, want setup's 7" % res.exit_code)
        self.check(res.temp_after == [], "work folder removed: %r" % res.temp_after)

    def t_26_no_terminal(self):
        # cron, a CI step, "echo y | ./package" without a controlling
        # terminal: nothing is installed, exit 0, and standard error says why.
        if self.d.name != "native":
            return
        self.current = "no_terminal"
        print("e2e native: no_terminal", flush=True)
        self.clean_temp()
        pkg = self.d.package_path("no_terminal")
        with open(pkg, "wb") as f:
            f.write(self.se(self.std_entries(), prompt=b"Install the demo?"))
        os.chmod(pkg, 0o755)
        report = pkg + ".report"
        if os.path.exists(report):
            os.remove(report)
        env = dict(os.environ, TMPDIR=self.d.temp_dir(), SE_E2E_REPORT=report)
        r = subprocess.run([pkg], input=b"y\n", capture_output=True, env=env, start_new_session=True, timeout=120)
        self.check(r.returncode == 0, "exit %r, want 0" % r.returncode)
        self.check(b"SE: Install the demo?\n" in r.stderr and b"no terminal to ask on" in r.stderr
                   and b"nothing is installed" in r.stderr, "standard error says why: %r" % r.stderr)
        self.check(not os.path.exists(report) and self.work_folders() == [], "nothing installed")


# Zeros of this many MiB in the stop test's first entry: their expansion
# takes long enough (about half a second) to be interrupted midway.
STOP_TEST_ENTRY_MIB = 64

LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
LIBC.ptrace.restype = ctypes.c_long
PTRACE_TRACEME, PTRACE_DETACH, PTRACE_SYSCALL = 0, 17, 24


def trace_me():
    """In the launcher's process before exec: stop at the exec, traced by
    the test."""
    if LIBC.ptrace(PTRACE_TRACEME, 0, None, None) != 0:
        os._exit(126)


class SwapAtSystemCall:
    """Runs a traced launcher from its exec to the entry of its k-th system
    call, calls swap() there and lets it go on untraced. When it asks its
    question before that (it waits on the terminal), it is let go without a
    swap (swapped stays False)."""

    def __init__(self, k, swap):
        self.k, self.swap, self.swapped = k, swap, False

    def started(self, proc, master):
        os.waitpid(proc.pid, 0)  # the stop at the exec
        seen = b""
        stops = 0
        while True:
            LIBC.ptrace(PTRACE_SYSCALL, proc.pid, None, None)
            while True:
                # Looked at without reaping an end, which the driver reaps.
                info = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WSTOPPED | os.WNOHANG | os.WNOWAIT)
                if info is not None:
                    break
                if select.select([master], [], [], 0.005)[0]:
                    seen += os.read(master, 65536)
                if b" [y/N] " in seen:
                    # Held by a stop of its own to be let go; a system call
                    # that it reaches first is let through.
                    os.kill(proc.pid, signal.SIGSTOP)
                    while True:
                        _, status = os.waitpid(proc.pid, 0)
                        if os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGSTOP:
                            break
                        LIBC.ptrace(PTRACE_SYSCALL, proc.pid, None, None)
                    LIBC.ptrace(PTRACE_DETACH, proc.pid, None, None)
                    return seen
            if info.si_code not in (os.CLD_TRAPPED, os.CLD_STOPPED):
                return seen  # it has ended
            os.waitpid(proc.pid, 0)
            stops += 1
            # Stops come in pairs, entry and exit, from the first entry on.
            if stops == 2 * self.k - 1:
                self.swap()
                self.swapped = True
                LIBC.ptrace(PTRACE_DETACH, proc.pid, None, None)
                return seen


def plant_in_certificate_table(signed, extra):
    """signed with extra added inside its certificate table, behind the
    signer's blob, and the table's size grown to cover it (the security
    directory is not hashed). None when the file has no table that ends it."""
    pe = struct.unpack_from("<I", signed, 0x3C)[0]
    magic = struct.unpack_from("<H", signed, pe + 24)[0]
    directory = pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8
    start, size = struct.unpack_from("<II", signed, directory)
    if size == 0 or start + size != len(signed):
        return None
    # The planted trailer must end the file, so the padding goes in front
    # (a reader that counts back from the end never reaches it).
    extra = b"\0" * (-len(extra) % 8) + extra
    grown = bytearray(signed)
    struct.pack_into("<I", grown, directory + 4, size + len(extra))
    return bytes(grown) + extra


def icon_file():
    """A one-image .ico: a 16x16 32-bit bitmap."""
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0)
    image = header + b"\x00\x80\xff\xff" * 256 + b"\0" * 64
    return struct.pack("<HHHBBBBHHII", 0, 1, 1, 16, 16, 0, 0, 1, 32, len(image), 22) + image


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def measured_block(lzhblock, payload_path):
    """The block of the payload, made once beside it (PAYLOAD.lzh) and reused
    while it is newer than the payload: a large one takes minutes."""
    block = payload_path + ".lzh"
    if not os.path.exists(block) or os.path.getmtime(block) < os.path.getmtime(payload_path):
        subprocess.run([lzhblock, payload_path, block + ".part"], check=True)
        os.replace(block + ".part", block)
    with open(block, "rb") as f:
        return f.read()


def measure(runner, payload_path):
    """Expands one large entry (beside setup.exe) and prints wall time and
    peak memory, against a declined run of the same package as baseline:
    what the program and, under Wine, Wine itself need before any entry is
    expanded. Under Wine no call log is kept, so the boxes are not listed."""
    size = os.path.getsize(payload_path)
    big = measured_block(runner.b.lzhblock, payload_path)
    data = runner.se(runner.std_entries() + [(b"payload.bin", big)])
    runner.d.relay = False
    start = time.time()
    base = runner.run("measure_baseline", data, answer="no")
    base_wall = time.time() - start
    start = time.time()
    res = runner.run("measure", data)
    wall = time.time() - start
    runner.check(res.exit_code == 0, "exit %r" % res.exit_code)
    runner.check(res.files.get("payload.bin") == size, "payload expanded whole: %r" % res.files)
    runner.check(res.peak.followed != {}, "the launcher's process was found")
    print("measure %s: %d bytes (block %d): wall %.1f s (declined run %.1f s), peak RSS %d KiB "
          "(declined run %d KiB, difference %d KiB); private peak %d KiB (declined run %d KiB); "
          "process %s"
          % (runner.d.name, size, len(big), wall, base_wall, res.max_rss_kb, base.max_rss_kb,
             res.max_rss_kb - base.max_rss_kb, res.peak.peak_anon_kb, base.peak.peak_anon_kb,
             "; ".join("%d: %s" % (pid, " then ".join(exes)) for pid, exes in res.peak.followed.items())),
          flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mode", choices=("native", "wine"), required=True)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--lzhblock", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--plant-dll")
    ap.add_argument("--swap-start", help="swap_start.exe: starts a package and swaps another onto its path "
                    "before it runs (wine)")
    ap.add_argument("--sepack", help="sepack, to run SE files that it made (and, under Wine, signed ones)")
    ap.add_argument("--pe-stub", help="any Windows program, as the stub of signed packages that sepack checks natively")
    ap.add_argument("--wine", default="wine", help="the wine loader (wine, or /usr/lib/wine/wine64 for PE32+)")
    ap.add_argument("--wine-prefix", help="the Wine prefix, unless SE_E2E_WINEPREFIX (32-bit prefix) or "
                    "SE_E2E_WINEPREFIX64 (64-bit prefix) names one; default: one in the workdir")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--measure", metavar="PAYLOAD", help="only time the expansion of this file and follow the "
                    "launcher's peak memory (its block is kept as PAYLOAD.lzh)")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)

    if args.mode == "wine":
        for tool in ("Xvfb", "xdotool"):
            if shutil.which(tool) is None:
                print("e2e wine: SKIPPED: %s is not installed" % tool)
                return SKIP
        for path in (args.launcher, args.setup):
            if not os.path.exists(path):
                print("e2e wine: SKIPPED: %s is missing (build the win32 preset first)" % path)
                return SKIP
        if shutil.which(args.wine) is None:
            print("e2e wine: SKIPPED: %s is not installed" % args.wine)
            return SKIP
        probe = subprocess.run([args.wine, "--version"], capture_output=True)
        if probe.returncode != 0:
            print("e2e wine: SKIPPED: %s cannot start here (%s): this kernel runs no 32-bit programs"
                  % (args.wine, probe.stderr.decode(errors="replace").strip()))
            return SKIP
        if os.path.exists("/proc/sys/fs/binfmt_misc/qemu-i386") and args.wine == "wine" and \
                os.environ.get("SE_E2E_WINE_QEMU") != "1":
            print("e2e wine: SKIPPED: 32-bit programs run here only through qemu-i386, under which "
                  "Wine does not get through its start-up (set SE_E2E_WINE_QEMU=1 to try anyway)")
            return SKIP
        driver = WineDriver(args)
    else:
        driver = NativeDriver(args)

    builder = Builder(args.lzhblock, args.workdir)
    runner = Runner(driver, builder, args.workdir)
    runner.sepack = args.sepack
    if args.pe_stub and os.path.exists(args.pe_stub):
        with open(args.pe_stub, "rb") as f:
            runner.pe_stub = f.read()
    try:
        if args.measure:
            measure(runner, args.measure)
        else:
            runner.all(args.only)
    finally:
        if args.mode == "wine":
            driver.close()
    if runner.failures:
        print("\n%d failed:" % len(runner.failures))
        for f in runner.failures:
            print("  " + f)
        return 1
    print("e2e %s: all scenarios passed" % args.mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
