# extract: writes every entry into DIR and nowhere else, refuses to replace
# files without --force, refuses the whole package (writing nothing) when a
# name could land outside DIR, and skips damaged entries.
. "$CASE_DIR/helpers.sh"

cp "$FIXTURES"/*.se .
mkdir outside

sepack extract sound.se -C out
(cd out && listing && cat readme.txt && wc -c <setup.exe && wc -c <empty.dat)
sepack extract sound.se -C out
sepack extract sound.se -C out --force

echo "== default folder: the current one"
mkdir here
(cd here && "$SEPACK" extract ../sound.se && listing)

echo "== a symbolic link in DIR is replaced, never written through"
mkdir linked
printf 'keep me' >outside/target.txt
ln -s ../outside/target.txt linked/readme.txt
sepack extract sound.se -C linked
sepack extract sound.se -C linked --force
cat outside/target.txt; echo
[ -L linked/readme.txt ] && fail "the link is still there"
cat linked/readme.txt

echo "== a folder where a file would go is refused, even with --force"
mkdir -p blocked/readme.txt
sepack extract sound.se -C blocked --force
(cd blocked && listing)

echo "== names that could leave DIR: the whole package is refused"
for f in name-parent-folder.se name-with-folder.se name-with-drive.se name-reserved-device.se name-twice.se \
  name-zero-byte.se block-past-end.se; do
  sepack extract "$f" -C "refused-$f"
  [ ! -e "refused-$f" ] || fail "$f: created $(ls -A "refused-$f")"
done

echo "== damaged entries are skipped, the sound ones written"
for f in size-field-one-more.se bitstream-byte-extra.se block-under-5-bytes.se; do
  sepack extract "$f" -C "damaged-$f"
  (cd "damaged-$f" && listing)
done

echo "== an empty entry coded as another literal than ours is sound"
sepack extract empty-block-other-literal.se -C other-literal
(cd other-literal && listing)
echo "empty.dat has $(stat -c %s other-literal/empty.dat) bytes"

echo "== layout problems that test reports: nothing extracted"
for f in entry-count-zero-with-entries.se entry-count-negative.se slack-before-payload-size.se \
  prompt-size-negative.se; do
  sepack extract "$f" -C "layout-$f"
  [ ! -e "layout-$f" ] || fail "$f: created $(ls -A "layout-$f")"
done

echo "== checksums: every entry verified; one that does not match is not extracted"
sepack extract sound-checksums.se -C checked
(cd checked && listing)
sepack extract checksum-mismatch.se -C mismatch
(cd mismatch && listing)
sepack extract checksum-record-damaged.se -C nothing

echo "== refusals of the launcher"
sepack extract no-signature.se -C nothing
sepack extract size-field-too-large.se -C nothing
[ ! -e nothing ] || fail "created a folder for a refused file"
echo "== outside is untouched"
(cd outside && listing)
