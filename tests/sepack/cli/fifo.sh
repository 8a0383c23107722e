# Pipes and devices where sepack reads a file (the SE file, an input, the
# stub, the prompt file, a block) are refused at once: opening a FIFO for
# reading would wait for a writer that never comes.
. "$CASE_DIR/helpers.sh"
command -v mkfifo >/dev/null || skip "mkfifo is missing"
command -v timeout >/dev/null || skip "timeout is missing"

# A hang shows as exit 124 after 30 seconds instead of holding up the run.
mkdir .guard
printf '#!/bin/sh\nexec timeout 30 "%s" "$@"\n' "$SEPACK" >.guard/sepack
chmod +x .guard/sepack
SEPACK=$PWD/.guard/sepack

mkfifo pipe
stub
printf 'pretend installer' >setup.exe
quiet compress setup.exe setup.lzh

sepack list pipe
sepack list --json pipe
sepack test pipe
sepack extract pipe -C out
sepack create -o new.exe --stub pipe setup.exe
sepack create -o new.exe --stub stub.exe --prompt-file pipe setup.exe
sepack create -o new.exe --stub stub.exe setup.exe=pipe
sepack compress pipe out
sepack decompress pipe out
echo "== a character device"
sepack test /dev/zero
sepack compress /dev/zero out
echo "== left behind"
rm -rf .guard
listing
