# dist/sepack.exe under Wine does what the native sepack does: the same
# blocks and SE files byte for byte, the same test verdicts and listings,
# extract reproducing every input, the same exit codes. Needs the win32
# build and a working 32-bit Wine prefix (WINEPREFIX, as CI sets up).
. "$CASE_DIR/helpers.sh"

[ "${SEPACK_WINE:-}" = 1 ] || skip "Wine cases run with the release tests only"
win=${SE_WIN32_DIST:-}
[ -f "$win/sepack.exe" ] && [ -f "$win/selaunch.exe" ] && [ -f "$win/demo-setup.exe" ] ||
  skip "no win32 build in '$win'"
[ -n "${WINEPREFIX:-}" ] && command -v wine >/dev/null || skip "no Wine prefix (set WINEPREFIX)"
export WINEDEBUG=${WINEDEBUG:--all}

cp "$win/sepack.exe" "$win/selaunch.exe" .
cp "$win/demo-setup.exe" setup.exe
cp "$CASE_DIR/../../../examples/readme.txt" .
head -c 200000 /dev/urandom >random.bin
yes 'line after line' | head -c 500000 >repeat.txt
printf '' >empty.txt

# Runs sepack.exe under Wine with a transcript like sepack(): Windows line
# ends folded, Wine's own chatter (lines not starting with "sepack") dropped.
winsepack() {
  local rc=0
  echo "\$ wine sepack.exe $*"
  wine sepack.exe "$@" >.cmd-out 2>.cmd-err || rc=$?
  tr -d '\r' <.cmd-out
  tr -d '\r' <.cmd-err | grep '^sepack' | sed 's/^/stderr: /'
  echo "exit $rc"
  rm -f .cmd-out .cmd-err
}

winsepack create -o win.exe --stub selaunch.exe --prompt "Install?" setup.exe readme.txt random.bin repeat.txt empty.txt
quiet create -o native.exe --stub selaunch.exe --prompt "Install?" setup.exe readme.txt random.bin repeat.txt empty.txt
cmp win.exe native.exe && echo "the same SE file as the native sepack"
winsepack test win.exe
winsepack list win.exe
winsepack extract win.exe -C out
for f in setup.exe readme.txt random.bin repeat.txt empty.txt; do
  cmp "$f" "out/$f" || fail "$f differs after extract under Wine"
done
echo "extract under Wine: every input byte for byte"

wine sepack.exe compress repeat.txt repeat.lzh >/dev/null 2>&1 || fail "compress under Wine"
quiet compress repeat.txt native.lzh
cmp repeat.lzh native.lzh && echo "the same block as the native sepack"
wine sepack.exe decompress repeat.lzh repeat.out >/dev/null 2>&1 || fail "decompress under Wine"
cmp repeat.txt repeat.out && echo "decompress under Wine: byte for byte"

echo "== errors and usage"
winsepack create -o win.exe --stub selaunch.exe setup.exe
winsepack test missing.exe
winsepack frobnicate
