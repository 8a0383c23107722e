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

echo "== answered yes"
rc=0
printf 'y\n' | TMPDIR=$tmp script -qec ./demo /dev/null >run.out || rc=$?
tr -d '\r' <run.out | sed "s|$tmp/se_[0-9]*|TMPDIR/se_N|"
echo "exit $rc"
echo "== answered no"
rc=0
printf 'n\n' | TMPDIR=$tmp script -qec ./demo /dev/null >run.out || rc=$?
tr -d '\r' <run.out
echo
echo "exit $rc"
echo "== work folders left behind: $(ls -A tmp | wc -l)"
