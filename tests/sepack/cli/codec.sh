# compress / decompress: round trips, every error with its one line and
# exit code 1, usage errors with exit code 2.
. "$CASE_DIR/helpers.sh"

printf '' >empty
printf 'a' >one
head -c 100000 /dev/urandom >random
yes 'the same line again' | head -c 300000 >repetitive
cp "$FIXTURES/sound.se" binary
for f in empty one random repetitive binary; do
  quiet compress "$f" "$f.lzh"
  quiet decompress "$f.lzh" "$f.out"
  cmp "$f" "$f.out" || fail "$f does not round-trip"
done
# The empty input's block, and the size trailer of every block.
[ "$(od -An -tx1 empty.lzh | tr -d ' \n')" = c60000000000 ] || fail "empty block"
[ "$(tail -c 4 random.lzh | od -An -tu4 | tr -d ' ')" = 100000 ] || fail "size trailer"

# Output is replaced; a failed run leaves the old output as it was.
printf 'old' >target
sepack compress one target
sepack decompress target target
cat target; echo
sepack decompress missing target
cat target; echo

echo "== errors"
printf 'abcd' >four
sepack decompress four out
sepack compress missing out
sepack compress . out
sepack compress one no-such-folder/out
# A block of 9 bytes cannot hold more than 48 * 5 + 60 bytes.
printf '\xc6\x00\x00\x00\x00\xff\xff\x00\x00' >bogus
sepack decompress bogus out
truncate -s 2G huge
sepack compress huge out
rm -f huge
echo "== usage"
sepack
sepack compress one
sepack frobnicate
sepack list --bogus x
echo "== left behind"
listing
