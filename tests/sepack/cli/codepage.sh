# Texts in a code page: the prompt and the entry names are given in UTF-8
# and stored in the code page of --codepage (1252 unless asked), and read
# back the same way by list, list --json, test and extract. A character the
# code page lacks is refused, and nothing is written. ASCII texts are the
# same bytes in every code page.
. "$CASE_DIR/helpers.sh"

stub
printf 'MZ setup' >setup.exe
printf 'liesmich\r\n' >readme.txt
# The bytes stored for the prompt: they stand just before its size and the
# signature at the end.
stored_prompt() {
  local size
  size=$(tail -c 8 "$1" | head -c 4 | od -An -tu4 | tr -d ' ')
  tail -c "$((8 + size))" "$1" | head -c "$size" | od -An -tx1 | tr -s ' ' | sed 's/^ //'
}

echo "== 1252 (the default): the Western letters as single bytes"
quiet create -o de.exe --stub stub.exe --prompt 'Installer für Müller?' setup.exe 'Über.txt=readme.txt'
stored_prompt de.exe
sepack list de.exe
sepack list --json de.exe
"$SEPACK" list --json de.exe | python3 -c 'import json, sys; print(json.load(sys.stdin)["entries"][1]["name"])'
sepack test de.exe
sepack extract de.exe -C out
listing
cmp out/Über.txt readme.txt && echo "Über.txt extracted under its UTF-8 name"

echo "== read in another code page than it was stored in"
sepack list --codepage 65001 de.exe
sepack extract --codepage 65001 de.exe -C wrong
[ ! -e wrong ] || fail "extracted under undecodable names"
sepack list --codepage 1251 de.exe

echo "== other code pages"
quiet create -o ru.exe --stub stub.exe --codepage 1251 --prompt 'Установить?' setup.exe 'Прочти.txt=readme.txt'
stored_prompt ru.exe
sepack list --codepage 1251 ru.exe
quiet create -o ja.exe --stub stub.exe --codepage 932 --prompt 'インストールしますか?' setup.exe '説明.txt=readme.txt'
stored_prompt ja.exe
sepack list --codepage 932 ja.exe
quiet create -o utf8.exe --stub stub.exe --codepage 65001 --prompt 'Ünïcødé ✓' setup.exe
stored_prompt utf8.exe
sepack list --codepage 65001 utf8.exe
# A Shift-JIS name whose second byte is 0x5C: the launcher would see a
# backslash, so the name is refused as the launcher would refuse it.
sepack create -o sep.exe --stub stub.exe --codepage 932 setup.exe '表.txt=readme.txt'

echo "== characters a code page lacks: refused, nothing written"
sepack create -o no.exe --stub stub.exe --prompt 'Ελληνικά?' setup.exe
sepack create -o no.exe --stub stub.exe setup.exe 'Ωmega.txt=readme.txt'
sepack create -o no.exe --stub stub.exe --codepage 932 --prompt 'Prix: 5 €' setup.exe
sepack create -o no.exe --stub stub.exe --prompt "$(printf 'bad \377 byte')" setup.exe
sepack create -o no.exe --stub stub.exe --codepage 437 setup.exe
[ ! -e no.exe ] || fail "a refused package was written"

echo "== ASCII texts: the same bytes whatever the code page"
for cp in default 1252 932 65001; do
  option=()
  [ "$cp" = default ] || option=(--codepage "$cp")
  quiet create -o "ascii-$cp.exe" --stub stub.exe "${option[@]}" --prompt 'Install it?' setup.exe readme.txt
done
cmp ascii-default.exe ascii-1252.exe && cmp ascii-default.exe ascii-932.exe && cmp ascii-default.exe ascii-65001.exe &&
  echo "identical"
