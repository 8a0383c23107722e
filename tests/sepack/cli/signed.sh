# A signed package: `sepack create` with the Windows launcher as stub, then
# Authenticode-signed by osslsigncode with a throw-away certificate. The
# certificate table now follows the trailer; sepack finds the trailer just
# before it (the PE header points at a table that ends the file exactly),
# test passes, extract gives the same files, and the signature still
# verifies. A table that no longer ends the file is not followed.
. "$CASE_DIR/helpers.sh"

win=${SE_WIN32_DIST:-}
[ -f "$win/selaunch.exe" ] && [ -f "$win/demo-setup.exe" ] || skip "no win32 build in '$win' (build the win32 preset)"
command -v osslsigncode >/dev/null && command -v openssl >/dev/null || skip "osslsigncode or openssl missing"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=sepack throw-away test publisher" -addext "extendedKeyUsage=codeSigning" 2>/dev/null ||
  fail "openssl could not make a certificate"
cp "$CASE_DIR/../../../examples/readme.txt" .
quiet create -o demo.exe --stub "$win/selaunch.exe" --prompt "Install the signed demo?" \
  "setup.exe=$win/demo-setup.exe" readme.txt
osslsigncode sign -certs cert.pem -key key.pem -n "sepack demo" -in demo.exe -out signed.exe >/dev/null ||
  fail "osslsigncode sign failed"
[ "$(stat -c %s signed.exe)" -gt "$(stat -c %s demo.exe)" ] || fail "signing added nothing"
tail -c 4 signed.exe | od -An -tx1 | grep -q '2e 22 6b 3d' && fail "the signature bytes still end the file"

sepack test signed.exe
"$SEPACK" list signed.exe | grep -E '^(signed|prompt|entries)' | sed 's/[0-9]* bytes of/N bytes of/'
quiet extract demo.exe -C plain
quiet extract signed.exe -C signed
diff -r plain signed && echo "signed and unsigned packages extract the same files"
cmp signed/setup.exe "$win/demo-setup.exe" && cmp signed/readme.txt readme.txt && echo "byte for byte"
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 || { cat verify.log; fail "verify failed"; }
grep -q 'Signature verification: ok' verify.log && echo "osslsigncode verify: ok"

echo "== a byte appended after the table: the table no longer ends the file"
cp signed.exe appended.exe
printf 'x' >>appended.exe
sepack test appended.exe
sepack list appended.exe

echo "== a second package planted into the certificate table: refused, not read"
# The attacker's package (everything after a one-byte stub) goes behind the
# signer's blob and the table's size grows to cover it; the size is not
# hashed, so the signature still holds, and the file ends in the SE
# signature again.
printf 'x' >x.stub
quiet create -o second.exe --stub x.stub --prompt "Install the planted one?" "setup.exe=$win/demo-setup.exe"
python3 - signed.exe second.exe planted.exe <<'PY' || fail "could not plant"
import struct, sys
signed = bytearray(open(sys.argv[1], "rb").read())
extra = open(sys.argv[2], "rb").read()[1:]
pe = struct.unpack_from("<I", signed, 0x3C)[0]
directory = pe + 24 + 96 + 4 * 8
start, size = struct.unpack_from("<II", signed, directory)
assert start + size == len(signed)
extra = b"\0" * (-len(extra) % 8) + extra
struct.pack_into("<I", signed, directory + 4, size + len(extra))
open(sys.argv[3], "wb").write(bytes(signed) + extra)
PY
tail -c 4 planted.exe | od -An -tx1
sepack test planted.exe
sepack list planted.exe
sepack extract planted.exe -C planted
[ ! -e planted ] || fail "extracted something"
