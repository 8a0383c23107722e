# decompress of a damaged block: a block that does not decode the way the
# encoder leaves every block is an error (exit 1) and writes nothing, an
# existing output staying as it was; --force writes what it decodes to and
# still exits 1.
. "$CASE_DIR/helpers.sh"

# flip FILE OFFSET BIT: inverts one bit of FILE in place.
flip() {
  local byte
  byte=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ (1 << $3))))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

printf 'hello, world\n' >hello.txt
quiet compress hello.txt hello.lzh
sepack decompress hello.lzh sound.out
cmp hello.txt sound.out || fail "the sound block did not round-trip"

echo "== a flipped bit changes the code's structure"
cp hello.lzh flipped.lzh
flip flipped.lzh 0 1
printf 'old' >target
sepack decompress flipped.lzh target
cat target; echo
sepack decompress flipped.lzh new.out
[ -e new.out ] && fail "a damaged block left an output"
sepack decompress --force flipped.lzh target
echo "target now has $(stat -c %s target) bytes"

echo "== set padding bits in the last bitstream byte"
printf 'hello' >bare.txt
quiet compress bare.txt padded.lzh
flip padded.lzh 5 0
sepack decompress padded.lzh out

echo "== a bitstream byte missing"
{ head -c 13 hello.lzh; tail -c 4 hello.lzh; } >short.lzh
sepack decompress short.lzh out

echo "== size fields that do not fit the bitstream"
{ head -c 14 hello.lzh; printf '\0\0\0\0'; } >zero.lzh
sepack decompress zero.lzh out
{ head -c 14 hello.lzh; printf '\377\377\377\377'; } >negative.lzh
sepack decompress negative.lzh out
sepack decompress --force negative.lzh out
echo "out has $(stat -c %s out) bytes"
rm out
echo "== left behind"
listing
