# list and test on hand-made files, each named by the fault it must be
# reported with; files the launcher refuses get its refusal.
. "$CASE_DIR/helpers.sh"

cp "$FIXTURES"/*.se .
for f in sound.se sound-no-prompt.se sound-two-line-prompt.se smallest.se; do
  sepack list "$f"
done
sepack list --json sound-two-line-prompt.se
sepack list --json smallest.se
# Names are ANSI text, read in code page 1252 (the default) and shown in UTF-8.
sepack list --json sound-ansi-name.se
sepack list --json name-zero-byte.se
sepack list sound-checksums.se
sepack list --json sound-checksums.se
# The record mark: set (the launcher refuses the file without its record),
# there but not set, and an older record, which does not cover the prompt.
sepack list marked-checksums.se
sepack list --json marked-checksums.se
sepack list mark-not-set.se
sepack list --json checksums-version-1.se
for f in sound.se sound-ansi-name.se name-zero-byte.se smallest.se; do
  "$SEPACK" list --json "$f" | python3 -c 'import json, sys; json.load(sys.stdin)' || fail "$f: not JSON"
done

echo "== test"
for f in *.se; do
  sepack test "$f"
done

echo "== list refuses what the launcher refuses"
for f in no-signature.se tiny.se prompt-outside.se payload-outside.se entry-count-too-large.se name-size-zero.se \
  name-parent-folder.se name-with-folder.se name-with-drive.se size-field-too-large.se checksum-record-damaged.se \
  marked-record-missing.se marked-record-magic-flipped.se marked-record-older-version.se marked-prompt-changed.se \
  prompt-changed.se marked-payload-start-moved.se; do
  sepack list "$f"
done
sepack list missing.se
sepack list .
