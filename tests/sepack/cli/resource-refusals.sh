# What --icon, --version-info and --execution-level refuse: malformed icon
# files, unknown keys and malformed versions, and launcher images whose
# resources cannot be replaced soundly. Each is named, and nothing is
# written.
. "$CASE_DIR/helpers.sh"

win=${SE_WIN32_DIST:-}
[ -f "$win/selaunch.exe" ] || skip "no win32 build in '$win' (build the win32 preset)"
cp "$win/selaunch.exe" .
printf 'MZ setup' >setup.exe
create() { sepack create -o out.exe --stub selaunch.exe "$@" setup.exe; }

echo "== icon files"
# header: reserved 0, type 1, count; entry: w h colors 0 planes bits size offset
entry() { printf "\\$(printf %03o "$1")\\0\\0\\0\\1\\0\\40\\0"; printf "$2$3"; }
bmp='\50\0\0\0\20\0\0\0\40\0\0\0\1\0\40\0'
: >empty.ico
printf '\0\0\1' >short.ico
printf '\0\0\2\0\1\0' >cursor.ico
printf '\0\0\1\0\0\0' >no-images.ico
{ printf '\0\0\1\0\3\0'; entry 16 '\50\0\0\0' '\66\0\0\0'; } >cut-list.ico
{ printf '\0\0\1\0\1\0'; entry 16 '\50\0\0\0' '\26\0\0\0'; printf "$bmp"; } >cut-image.ico
{ printf '\0\0\1\0\1\0'; entry 16 '\20\0\0\0' '\377\377\377\377'; printf "$bmp"; } >far-offset.ico
{ printf '\0\0\1\0\1\0'; entry 16 '\0\0\0\0' '\26\0\0\0'; printf "$bmp"; } >empty-image.ico
{ printf '\0\0\1\0\1\0'; entry 16 '\20\0\0\0' '\2\0\0\0'; printf "$bmp"; } >overlaps-list.ico
{ printf '\0\0\1\0\1\0'; entry 16 '\20\0\0\0' '\26\0\0\0'; printf 'GIF89a not an icon'; } >not-an-image.ico
for f in empty short cursor no-images cut-list cut-image far-offset empty-image overlaps-list not-an-image; do
  create --icon "$f.ico"
done
create --icon missing.ico

echo "== version information"
create --version-info Version=1.0
create --version-info FileVersion
create --version-info FileVersion=1.2.x
create --version-info ProductVersion=1.2.3.4.5
create --version-info FileVersion=65536
create --version-info FileVersion=1..2
create --version-info ProductName=a --version-info ProductName=b
create --execution-level admin

echo "== launcher images that cannot take them"
printf 'MZ fake launcher image' >fake.exe
head -c 300 selaunch.exe >cut.exe
cp selaunch.exe appended.exe
printf 'extra' >>appended.exe
cp "$win/demo-setup.exe" no-resources.exe
for f in fake cut appended no-resources; do
  sepack create -o out.exe --stub "$f.exe" --execution-level requireAdministrator setup.exe
done
listing
