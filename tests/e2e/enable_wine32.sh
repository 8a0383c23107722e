#!/bin/sh
# Lets 32-bit Wine start on x86-64 machines whose kernel refuses 32-bit
# programs ("Exec format error" from /usr/lib/wine/wine): registers
# qemu-i386-static (Debian package qemu-user-static) as the interpreter of
# 32-bit x86 ELF files. Needs root. Does nothing when 32-bit programs already
# run or the registration exists.
set -e
if wine --version >/dev/null 2>&1; then
  exit 0
fi
QEMU=$(command -v qemu-i386-static || true)
if [ -z "$QEMU" ]; then
  echo "enable_wine32: qemu-i386-static is missing (apt-get install qemu-user-static)" >&2
  exit 1
fi
BINFMT=/proc/sys/fs/binfmt_misc
if [ ! -e "$BINFMT/register" ]; then
  mount -t binfmt_misc binfmt_misc "$BINFMT"
fi
if [ ! -e "$BINFMT/qemu-i386" ]; then
  # ELF, 32-bit, little-endian, executable or shared object, machine 3 (i386).
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$QEMU"':F' \
    > "$BINFMT/register"
fi
wine --version >/dev/null
