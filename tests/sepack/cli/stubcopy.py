"""Checks that a package made by `sepack create` starts with its stub as it
was, but for the two fields that create sets: the record mark's package
version and the PE checksum, left zero.

Usage: stubcopy.py STUB PACKAGE; exits non-zero, naming the first differing
offsets, when anything else differs."""
import struct
import sys

stub, package = (open(p, "rb").read() for p in sys.argv[1:3])
mark = stub.find(b"\x8fSE-RECORD\r\n")
checksum = struct.unpack_from("<I", stub, 0x3C)[0] + 4 + 20 + 64
allowed = set(range(mark + 14, mark + 16)) | set(range(checksum, checksum + 4))
differ = [i for i in range(len(stub)) if i >= len(package) or stub[i] != package[i]]
if mark <= 0 or not differ or not set(differ) <= allowed:
    sys.exit("%s does not start with %s but for its record mark and PE checksum: differs at %r"
             % (sys.argv[2], sys.argv[1], differ[:8]))
