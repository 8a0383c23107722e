#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, fuzzing, benchmarking
# and the Wine demo need. Asks dpkg first, so it takes a fraction of a second
# and prints nothing when everything is already there; otherwise it adds the
# i386 architecture (for 32-bit Wine), runs apt-get update once and installs
# only what is missing. Runs as root, or through sudo when that is available.
# Where the kernel refuses 32-bit programs, it also sets up qemu-i386 user
# emulation so that 32-bit Wine can start (tests/e2e/enable_wine32.sh).
# Exits non-zero when a package cannot be installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  # native build: g++ for release, clang (ASan, UBSan, libFuzzer) for debug
  cmake make g++ clang libclang-rt-14-dev clang-format clang-tidy
  # libraries
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev zlib1g-dev
  # the shared code's unit tests as 32-bit x86 programs (linux32 preset:
  # g++ -m32, GoogleTest built from googletest's sources)
  g++-multilib
  # 32-bit Windows cross build and the end-to-end runs under Wine
  g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 xvfb xdotool
  # the demo's pictures of the boxes (import)
  imagemagick
  # the same scenarios under 64-bit Wine, with the launcher built for x86-64
  # Windows (where 32-bit programs run only emulated, that is the fast path)
  g++-mingw-w64-x86-64-posix wine64
  # signed-package tests, and a PE reader that is not ours for the resource tests
  osslsigncode openssl python3-pefile
  # reference compressors for the speed comparison, and test helpers
  xz-utils gzip python3
  # the Debian package (dpkg-shlibdeps), its checks, and the manual page's
  dpkg-dev lintian man-db
  # the Windows lane's transcript differences (tests/sepack/cli/*.windows.diff)
  patch
)

sudo=()
if [[ $(id -u) != 0 ]]; then
  sudo=(sudo)
  # No terminal (CI): never wait for a password that nobody can type.
  [[ -t 0 ]] || sudo+=(-n)
fi
updated=""

# Installs those of the named packages that dpkg does not list as installed
# ("ii"); one dpkg query for the whole list.
install_missing() {
  local native status name arch p missing=()
  local -A installed=()
  native=$(dpkg --print-architecture)
  while IFS='|' read -r status name arch; do
    [[ $status == "ii "* ]] || continue
    installed["$name:$arch"]=1
    [[ $arch == "$native" || $arch == all ]] && installed["$name"]=1
  done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Architecture}\n')
  for p in "$@"; do
    [[ -n ${installed[$p]:-} ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0

  echo "deps: installing ${missing[*]}" >&2
  if [[ $(id -u) != 0 ]] && ! command -v sudo >/dev/null; then
    echo "deps: missing packages (${missing[*]}) and neither root nor sudo; install them and rerun" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    updated=""
  fi
  if [[ -z $updated ]]; then
    "${sudo[@]}" apt-get update -qq
    updated=1
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Use-Pty=0 "${missing[@]}" >/dev/null
  echo "deps: done" >&2
}

install_missing "${packages[@]}"

# A registered qemu-i386 handler means the question is settled; otherwise ask
# Wine's 32-bit loader itself (it answers at once where 32-bit programs run).
if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  install_missing qemu-user-static
  "${sudo[@]}" "$here/../tests/e2e/enable_wine32.sh"
fi
