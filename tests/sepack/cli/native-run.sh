# An SE file built by `sepack create` with the native launcher as its stub
# runs end to end: the question on the terminal, setup.exe started in a
# fresh work folder beside readme.txt, its exit code passed on, the folder
# removed. (Skipped when the build has no native launcher.)
. "$CASE_DIR/helpers.sh"

[ -n "${SELAUNCH:-}" ] && [ -x "$SELAUNCH" ] || skip "no native launcher in this build"
mkdir tmp
export TMPDIR=$PWD/tmp
cp "$CASE_DIR/../../../examples/readme.txt" .
quiet create -o demo --stub "$SELAUNCH" --prompt "Install the sepack demo?" "setup.exe=$DEMO_SETUP" readme.txt
[ -x demo ] || fail "the SE file is not executable"
sepack test demo

echo "== answered yes"
rc=0
printf 'y\n' | script -qec ./demo /dev/null >run.out || rc=$?
tr -d '\r' <run.out | sed "s|$TMPDIR/se_[0-9]*|TMPDIR/se_N|"
echo "exit $rc"
echo "== answered no"
rc=0
printf 'n\n' | script -qec ./demo /dev/null >run.out || rc=$?
tr -d '\r' <run.out
echo
echo "exit $rc"
echo "== work folders left behind: $(ls -A tmp | wc -l)"
