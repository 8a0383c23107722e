# The launcher copy's resources: --icon, --version-info and
# --execution-level, on the 32-bit launcher (PE32, resources followed by
# base relocations), the same without relocations (resources last) and the
# 64-bit one (PE32+). pefile, a PE reader that is
# not sepack's, reads each package back. The packages pass test, come out
# the same twice, and sign and verify with osslsigncode.
. "$CASE_DIR/helpers.sh"

win=${SE_WIN32_DIST:-}
win64=${SE_WIN64_LAUNCHER:-}
[ -f "$win/selaunch.exe" ] && [ -f "$win/demo-setup.exe" ] || skip "no win32 build in '$win' (build the win32 preset)"
[ -f "$win64" ] || skip "no 64-bit launcher at '$win64' (the e2e tests build it)"
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3 # pefile comes from Debian's python3-pefile
"$py" -c 'import pefile' 2>/dev/null || skip "python3-pefile missing (scripts/deps.sh installs it)"

# An icon of three images: 16x16 and 32x32 bitmaps, 256x256 PNG.
"$py" - <<'PY'
import struct, zlib
def bmp(n):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"\x00\x80\xff\xff" * n * n + b"\0" * (4 * ((n + 31) // 32) * n)
def png(n):
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x20\x40\x80\xff" * n for _ in range(n))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
images = [(16, bmp(16)), (32, bmp(32)), (256, png(256))]
out, offset = struct.pack("<HHH", 0, 1, len(images)), 6 + 16 * len(images)
for n, data in images:
    out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("app.ico", "wb").write(out + b"".join(d for _, d in images))
PY
cp "$win/demo-setup.exe" setup.exe
cp "$win64" selaunch64.exe
command -v i686-w64-mingw32-objcopy >/dev/null || skip "i686-w64-mingw32-objcopy missing"
i686-w64-mingw32-objcopy -R .reloc "$win/selaunch.exe" norelocs.exe

# Each case: a name and the options it adds.
cases=(
  "none|"
  "icon|--icon app.ico"
  "version|--version-info FileVersion=1.2 --version-info ProductVersion=3.4.5.6 --version-info ProductName=Demo"
  "level|--execution-level requireAdministrator"
  "all|--icon app.ico --version-info FileDescription=Installer_für_Müller --version-info CompanyName=Ünïcødé_✓ --version-info LegalCopyright=©_2026 --version-info FileVersion=65535.0.0.1 --execution-level highestAvailable"
)
for stub in "$win/selaunch.exe" norelocs.exe selaunch64.exe; do
  for entry in "${cases[@]}"; do
    name=$(basename "$stub" .exe)-${entry%%|*}
    read -ra options <<<"${entry#*|}"
    options=("${options[@]//_/ }")
    echo "== $name"
    quiet create -o "$name.exe" --stub "$stub" --prompt 'Install?' "${options[@]}" setup.exe
    quiet create -o "$name-again.exe" --stub "$stub" --prompt 'Install?' "${options[@]}" setup.exe
    cmp "$name.exe" "$name-again.exe" || fail "$name: not reproducible"
    if [ "${name#*-}" = none ]; then
      "$py" "$CASE_DIR/stubcopy.py" "$stub" "$name.exe" &&
        echo "  the stub unchanged but for its record mark and PE checksum"
    else
      "$py" "$CASE_DIR/peresources.py" "$stub" "$name.exe"
    fi
    "$SEPACK" test "$name.exe" >/dev/null || fail "$name: sepack test failed"
  done
done

command -v osslsigncode >/dev/null && command -v openssl >/dev/null || skip "osslsigncode or openssl missing"
echo "== signed"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=sepack throw-away test publisher" -addext "extendedKeyUsage=codeSigning" 2>/dev/null ||
  fail "openssl could not make a certificate"
osslsigncode sign -certs cert.pem -key key.pem -n "sepack demo" -in selaunch-all.exe -out signed.exe >/dev/null ||
  fail "osslsigncode sign failed"
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 || { cat verify.log; fail "verify failed"; }
grep -q 'Signature verification: ok' verify.log && echo "osslsigncode verify: ok"
sepack test signed.exe
