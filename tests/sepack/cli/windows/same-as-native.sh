# sepack.exe does what the native sepack does: from the same inputs the same
# SE file and the same LZH block byte for byte, on one thread and on all of
# them; the same test verdict; extract reproducing every input; the same
# refusal and exit code.
. "$CASE_DIR/../helpers.sh"

win=${SE_WIN32_DIST:-}
[ -f "$win/selaunch.exe" ] && [ -f "$win/demo-setup.exe" ] || fail "no win32 build in '$win'"
[ -x "${SEPACK_NATIVE:-}" ] || fail "no native sepack (SEPACK_NATIVE)"

cp "$win/selaunch.exe" .
cp "$win/demo-setup.exe" setup.exe
cp "$CASE_DIR/../../../../examples/readme.txt" .
head -c 200000 /dev/urandom >random.bin
yes 'line after line' | head -c 500000 >repeat.txt
seq 1 700000 >large.txt # over 4 MiB: packed on all threads at once
printf '' >empty.txt
inputs="setup.exe readme.txt random.bin repeat.txt large.txt empty.txt"

"$SEPACK_NATIVE" create -o native.exe --stub selaunch.exe --prompt "Install?" $inputs >/dev/null
for j in 1 2; do
  quiet create -j "$j" -o "win-$j.exe" --stub selaunch.exe --prompt "Install?" $inputs
  cmp "win-$j.exe" native.exe && echo "-j $j: the same SE file as the native sepack"
done
"$SEPACK_NATIVE" compress large.txt native.lzh
quiet compress large.txt win.lzh
cmp win.lzh native.lzh && echo "compress: the same block as the native sepack"

sepack test win-2.exe
sepack extract win-2.exe -C out
for f in $inputs; do
  cmp "$f" "out/$f" || fail "$f differs after extract"
done
echo "extract: every input byte for byte"
sepack extract win-2.exe -C out

echo "== texts in code page 1252 and the launcher copy's resources"
# The arguments reach sepack.exe as UTF-8 from the wide command line, and
# extract writes the name through the wide functions.
printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\50\0\0\0\26\0\0\0' >app.ico
printf '\50\0\0\0\20\0\0\0\40\0\0\0\1\0\40\0' >>app.ico
head -c 24 /dev/zero >>app.ico
options=(--stub selaunch.exe --prompt 'Installer für Müller?' --icon app.ico --version-info 'ProductName=Démo'
  --execution-level highestAvailable setup.exe 'Über.txt=readme.txt')
quiet create -o win-de.exe "${options[@]}"
"$SEPACK_NATIVE" create -o native-de.exe "${options[@]}" >/dev/null
cmp win-de.exe native-de.exe && echo "the same SE file as the native sepack"
sepack extract win-de.exe -C out-de
cmp readme.txt out-de/Über.txt && echo "Über.txt extracted under its name"
