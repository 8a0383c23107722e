# An SE file built by `sepack create` with the native launcher as its stub
# runs end to end: the question on the terminal, setup.exe started in a
# fresh work folder beside readme.txt, its exit code passed on, the folder
# removed. (Skipped when the build has no native launcher.)
. "$CASE_DIR/helpers.sh"

[ -n "${SELAUNCH:-}" ] && [ -x "$SELAUNCH" ] || skip "no native launcher in this build"
# The launcher's temporary folder; only the demo gets it (under Wine it
# would also move Wine's own files, and sepack.exe would miss its server).
mkdir tmp
tmp=$PWD/tmp
cp "$CASE_DIR/../../../examples/readme.txt" .
quiet create -o demo --stub "$SELAUNCH" --prompt "Install the sepack demo?" "setup.exe=$DEMO_SETUP" readme.txt
# Windows has no mode bits: there the file made by sepack.exe is made
# executable by hand, as after copying it to this system.
[ "${SEPACK_LANE:-}" != windows ] || chmod +x demo
[ -x demo ] || fail "the SE file is not executable"
sepack test demo

# The answer is piped in at once, and the terminal echoes it as it comes:
# the launcher starts a moment later (`answer`), so that the echo always
# comes before the question, as the transcript has it.
answer() { script -qec "sleep 0.3; exec ./$1" /dev/null; }
echo "== answered yes"
rc=0
printf 'y\n' | TMPDIR=$tmp answer demo >run.out || rc=$?
tr -d '\r' <run.out | sed "s|$tmp/se_[0-9]*|TMPDIR/se_N|"
echo "exit $rc"
echo "== answered no"
rc=0
printf 'n\n' | TMPDIR=$tmp answer demo >run.out || rc=$?
tr -d '\r' <run.out
echo
echo "exit $rc"
echo "== work folders left behind: $(ls -A tmp | wc -l)"
echo "== its checksum record stripped, or its prompt changed: refused before the question"
python3 - "$(stat -c %s "$SELAUNCH")" <<'PY'
import sys
stub = int(sys.argv[1])
data = bytearray(open("demo", "rb").read())
# Two entries: a version-2 record of 28 + 4 * 2 bytes follows the stub.
open("stripped", "wb").write(data[:stub] + data[stub + 36:])
data[-10] ^= 0x20
open("prompt-changed", "wb").write(data)
PY
chmod +x stripped prompt-changed
for f in stripped prompt-changed; do
  rc=0
  printf 'y\n' | answer "$f" >run.out || rc=$?
  tr -d '\r' <run.out
  echo "exit $rc"
done
echo "== work folders left behind: $(ls -A tmp | wc -l)"
