#!/usr/bin/env python3
"""Writes the Windows zip: the given files, flat, in the order given.

    winzip.py OUT.zip NAME=PATH...

The zip holds the same bytes for the same files on every machine: entries in
the order of the command line, one fixed time stamp, the same attributes for
every file (a plain archived file), no owner or extra fields, deflated at one
fixed level. The target `winzip` of the win64 preset calls it.
"""
import os
import sys
import zipfile

# 1 January 2000, 00:00: any fixed date after 1980 (the earliest a zip holds).
STAMP = (2000, 1, 1, 0, 0, 0)
# MS-DOS attribute "archive", as Windows' own zip folders write a file.
ARCHIVE = 0x20


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: winzip.py OUT.zip NAME=PATH...")
    out, members = argv[1], argv[2:]
    # Written beside OUT and moved there whole: a failure leaves no zip.
    part = out + ".part"
    try:
        write(part, members)
    except BaseException:
        if os.path.exists(part):
            os.remove(part)
        raise
    os.replace(part, out)


def write(part, members):
    names = set()
    with zipfile.ZipFile(part, "w") as z:
        for member in members:
            name, sep, path = member.partition("=")
            if not sep or not name or not path or name.lower() in names:
                sys.exit("winzip.py: bad or repeated member %r" % member)
            names.add(name.lower())
            info = zipfile.ZipInfo(name, STAMP)
            info.create_system = 0  # MS-DOS: the attributes below are DOS ones
            info.external_attr = ARCHIVE
            info.compress_type = zipfile.ZIP_DEFLATED
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                sys.exit("winzip.py: %s: %s (selaunch.exe comes from the win32 preset: build it first)"
                         % (path, e.strerror))
            z.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    main(sys.argv)
