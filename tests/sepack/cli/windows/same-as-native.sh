# dist/sepack.exe under Wine does what the native sepack does: the same SE
# file byte for byte, the same test verdict, extract reproducing every input,
# the same refusal and exit code. Needs the win32 build and a working 32-bit
# Wine prefix (WINEPREFIX, as CI sets up). Every Wine start costs about a
# CPU-minute where Wine is emulated, so the case makes four.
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
inputs="setup.exe readme.txt random.bin repeat.txt empty.txt"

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

# Sizes vary with the random input and the launcher build: create's summary
# line is not part of the transcript.
wine sepack.exe create -o win.exe --stub selaunch.exe --prompt "Install?" $inputs >/dev/null 2>.cmd-err ||
  { tr -d '\r' <.cmd-err | grep '^sepack' >&2; fail "create under Wine failed"; }
rm -f .cmd-err
quiet create -o native.exe --stub selaunch.exe --prompt "Install?" $inputs
cmp win.exe native.exe && echo "the same SE file as the native sepack"
winsepack test win.exe
winsepack extract win.exe -C out
for f in $inputs; do
  cmp "$f" "out/$f" || fail "$f differs after extract under Wine"
done
echo "extract under Wine: every input byte for byte"
winsepack extract win.exe -C out
