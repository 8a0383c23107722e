# dist/sepack.exe under Wine does what the native sepack does: the same SE
# file byte for byte, the same test verdict, extract reproducing every input,
# the same refusal and exit code. Needs the win32 build and a working 32-bit
# Wine prefix (WINEPREFIX, as CI sets up). Every Wine start costs about a
# CPU-minute where Wine is emulated, so the case makes six.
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

echo "== texts in code page 1252 and the launcher copy's resources, made and extracted under Wine"
# The arguments reach sepack.exe as UTF-8 from the wide command line, and
# extract writes the name through the wide functions.
printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\50\0\0\0\26\0\0\0' >app.ico
printf '\50\0\0\0\20\0\0\0\40\0\0\0\1\0\40\0' >>app.ico
head -c 24 /dev/zero >>app.ico
options=(--stub selaunch.exe --prompt 'Installer für Müller?' --icon app.ico --version-info 'ProductName=Démo'
  --execution-level highestAvailable setup.exe 'Über.txt=readme.txt')
wine sepack.exe create -o win-de.exe "${options[@]}" >/dev/null 2>.cmd-err ||
  { tr -d '\r' <.cmd-err | grep '^sepack' >&2; fail "create under Wine failed"; }
quiet create -o native-de.exe "${options[@]}"
cmp win-de.exe native-de.exe && echo "the same SE file as the native sepack"
winsepack extract win-de.exe -C out-de
cmp readme.txt out-de/Über.txt && echo "Über.txt extracted under its name"
