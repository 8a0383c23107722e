# The Windows zip (target winzip of the win64 preset): exactly sepack.exe
# (the 64-bit program), selaunch.exe (the 32-bit launcher), the README and
# the licence, flat, each the same bytes as its source; and unpacked, the
# folder works as it is: sepack.exe runs and packs with the selaunch.exe
# beside it when no --stub is given.
. "$CASE_DIR/../helpers.sh"

dist=$(dirname "$SEPACK_EXE")
tree=$CASE_DIR/../../../..
zips=("$dist"/sepack-*-win64.zip)
[ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || fail "not one Windows zip in $dist: ${zips[*]}"
zip=${zips[0]}

python3 - "$zip" unpacked <<'PY' >members || fail "cannot read $zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        print(info.filename, info.compress_type == zipfile.ZIP_DEFLATED, info.date_time[:3], info.external_attr)
    z.extractall(sys.argv[2])
PY
echo "== members, in order: name, deflated, date, attributes"
cat members
cmp "$dist/sepack.exe" unpacked/sepack.exe && cmp "$SE_WIN32_DIST/selaunch.exe" unpacked/selaunch.exe &&
  cmp "$tree/README.md" unpacked/README.md && cmp "$tree/LICENSE" unpacked/LICENSE.txt &&
  echo "each the same bytes as its source"
od -An -tx1 -j"$(od -An -tu4 -j60 -N4 unpacked/sepack.exe | tr -d ' ')" -N6 unpacked/sepack.exe |
  grep -q '50 45 00 00 64 86' && echo "sepack.exe: x86-64"
od -An -tx1 -j"$(od -An -tu4 -j60 -N4 unpacked/selaunch.exe | tr -d ' ')" -N6 unpacked/selaunch.exe |
  grep -q '50 45 00 00 4c 01' && echo "selaunch.exe: i386"

echo "== the unpacked folder at work"
SEPACK_EXE=$PWD/unpacked/sepack.exe
"$SEPACK" --version | sed 's/[0-9][0-9.]*$/VERSION/'
printf 'MZ pretend installer' >setup.exe
sepack create -o demo.exe setup.exe | sed 's/launcher [0-9]*/launcher N/; s/, [0-9]* bytes/, N bytes/'
cmp -n "$(stat -c %s unpacked/selaunch.exe)" unpacked/selaunch.exe demo.exe && echo "the stub is the selaunch.exe beside it"
sepack test demo.exe
