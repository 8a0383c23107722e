# Entry and output names up to the 255 bytes of one path component: whatever
# create and test accept, extract writes, and every command that writes a
# file can write one of that length (their temporary names are short).
. "$CASE_DIR/helpers.sh"

stub
printf 'pretend installer' >setup.exe
n236=$(printf 'a%.0s' $(seq 232)).txt
n255=$(printf 'b%.0s' $(seq 251)).dat
printf 'two hundred thirty-six' >"$n236"
printf 'two hundred fifty-five' >"$n255"
# Longer than the 196 bytes that fit a usual Windows temporary folder: --force.
quiet create -o pkg.exe --force --stub stub.exe setup.exe "$n236" "$n255"
sepack test pkg.exe | sed -e "s/$n236/<236 bytes>/" -e "s/$n255/<255 bytes>/"
sepack extract pkg.exe -C out
cmp "$n236" "out/$n236" || fail "the 236-byte name was not extracted"
cmp "$n255" "out/$n255" || fail "the 255-byte name was not extracted"
cmp setup.exe out/setup.exe || fail "setup.exe was not extracted"
echo "== outputs of 255 bytes"
o255=$(printf 'c%.0s' $(seq 255))
b255=$(printf 'd%.0s' $(seq 251)).lzh
{
  sepack create -o "$o255" --stub stub.exe setup.exe
  sepack compress setup.exe "$b255"
  sepack decompress "$b255" setup.out
} | sed -e "s/$o255/<255-byte output>/g" -e "s/$b255/<255-byte block>/g"
cmp setup.exe setup.out || fail "the block did not round-trip"
echo "== left behind"
listing | sed -e "s/$n236/<236 bytes>/" -e "s/$n255/<255 bytes>/" -e "s/$o255/<255-byte output>/" \
  -e "s/$b255/<255-byte block>/"
