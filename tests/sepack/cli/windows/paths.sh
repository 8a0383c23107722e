# What a Windows user types: drive letters and backslashes, both separators
# in one path, paths from the root of the current drive or relative to a
# drive's current folder, another letter case than the file's, a folder given as an input, a prompt file saved with CR
# LF, extraction to a drive path. Entry names are bare file names (the
# launcher creates no folders): the folder part goes, whichever separator
# ends it. The case works in a fresh folder on drive C: of the Wine prefix;
# the transcript calls it C:\work.
. "$CASE_DIR/../helpers.sh"

prefix=${SE_E2E_WINEPREFIX64:-$SEPACK_WINEPREFIX}
drive=$(mktemp -d "$prefix/drive_c/sepack-cli.XXXXXX")
trap 'rm -rf "$drive"' EXIT
name=$(basename "$drive")
c="C:\\$name"
shown() { sed "s/$name/work/g"; }

cd "$drive"
stub
mv stub.exe selaunch.exe
mkdir -p payload/docs pkgs
printf 'MZ pretend installer' >payload/setup.exe
printf 'Read me first.\r\n' >payload/docs/readme.txt
printf 'notes' >payload/docs/notes.txt
printf 'Install the demo?\r\nIt only says hello.\r\n' >payload/prompt.txt

echo "== drive letters and backslashes throughout"
sepack create -o "$c\\pkgs\\demo.exe" --stub "$c\\selaunch.exe" --prompt-file "$c\\payload\\prompt.txt" \
  "$c\\payload\\setup.exe" "$c\\payload\\docs\\readme.txt" | shown
sepack list --json "$c\\pkgs\\demo.exe" | shown

echo "== relative paths with either separator, and both in one"
sepack create -o 'pkgs\mixed.exe' --stub selaunch.exe 'payload\setup.exe' 'payload/docs\readme.txt' \
  'notes.txt=payload\docs/notes.txt'
sepack list 'pkgs\mixed.exe'
echo "== relative to the current folder of drive C:"
sepack create -o 'C:pkgs\drive.exe' --stub selaunch.exe 'C:payload\setup.exe'
sepack list 'C:pkgs\drive.exe' | grep setup.exe

echo "== from the root of the current drive, in another letter case"
sepack test "\\$name\\PKGS\\Demo.EXE" | shown
sepack test "\\$name/pkgs\\mixed.exe" | shown

echo "== a folder as an input: refused, with or without a final separator"
sepack create -o 'pkgs\folder.exe' --stub selaunch.exe 'payload\setup.exe' 'payload\docs'
sepack create -o 'pkgs\folder.exe' --stub selaunch.exe 'payload\setup.exe' 'payload\docs\'
sepack create -o 'pkgs\folder.exe' --stub selaunch.exe 'payload\setup.exe' "$c\\payload\\docs\\" | shown
[ ! -e pkgs/folder.exe ] || fail "folder.exe written"

echo "== extract to a drive path: the missing folders are made"
sepack extract "$c\\pkgs\\demo.exe" -C "$c\\out\\new\\folder" | shown
(cd out/new/folder && listing)
cmp payload/setup.exe out/new/folder/setup.exe && cmp payload/docs/readme.txt out/new/folder/readme.txt &&
  echo "byte for byte"
sepack extract "$c\\pkgs\\demo.exe" -C "$c\\out\\new\\folder" | shown
sepack extract 'pkgs\mixed.exe' -C 'out\mixed\'
(cd out/mixed && listing)

echo "== a drive that does not exist"
sepack extract 'pkgs\demo.exe' -C 'Q:\nowhere'
sepack create -o 'Q:\demo.exe' --stub selaunch.exe 'payload\setup.exe'

echo "== standard output ends its lines in CR LF"
WINEPREFIX=$prefix WINEARCH=win64 "$WINE64" "$SEPACK_EXE" --version | tail -c 2 | od -An -c
