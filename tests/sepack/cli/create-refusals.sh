# Every refusal of `create`: one clear line, exit code 1, and nothing left
# behind (no OUT, no temporary file beside it).
. "$CASE_DIR/helpers.sh"

stub
mkdir inputs inputs/folder
printf 'MZ setup' >inputs/setup.exe
printf 'readme' >inputs/readme.txt
printf 'other' >inputs/README.TXT
printf 'x' >'inputs/a=b'
printf 'Line one\0hidden' >prompt-with-zero
# One byte more than an entry can hold; sparse, so it costs no disk.
truncate -s $((0x7FFFFFFF - 75)) inputs/huge.bin
before=$(listing)

refuse() {
  sepack create -o out.exe --stub stub.exe "$@"
  [ "$(listing)" = "$before" ] || fail "create $* left something behind: $(listing)"
}

refuse inputs/setup.exe inputs/missing.txt
refuse inputs/setup.exe inputs/folder
refuse inputs/setup.exe inputs/folder/
refuse inputs/setup.exe inputs/huge.bin
refuse inputs/setup.exe 'sub/name.txt=inputs/readme.txt'
refuse inputs/setup.exe 'sub\name.txt=inputs/readme.txt'
refuse inputs/setup.exe 'C:name.txt=inputs/readme.txt'
refuse inputs/setup.exe '..=inputs/readme.txt'
refuse inputs/setup.exe '.=inputs/readme.txt'
refuse inputs/setup.exe 'CON=inputs/readme.txt'
refuse inputs/setup.exe 'nul.txt=inputs/readme.txt'
refuse inputs/setup.exe 'what?.txt=inputs/readme.txt'
refuse inputs/setup.exe 'a<b=inputs/readme.txt'
refuse inputs/setup.exe 'pipe|d=inputs/readme.txt'
refuse inputs/setup.exe 'star*=inputs/readme.txt'
refuse inputs/setup.exe 'quote"d=inputs/readme.txt'
refuse inputs/setup.exe "$(printf 'tab\there')=inputs/readme.txt"
refuse inputs/setup.exe 'trailing.=inputs/readme.txt'
refuse inputs/setup.exe 'trailing =inputs/readme.txt'
refuse inputs/setup.exe "$(head -c 256 /dev/zero | tr '\0' x)=inputs/readme.txt"
# Past 196 bytes the file's path in a usual temporary folder passes MAX_PATH.
refuse inputs/setup.exe "$(head -c 197 /dev/zero | tr '\0' x)=inputs/readme.txt"
refuse inputs/setup.exe '=inputs/readme.txt'
refuse inputs/setup.exe 'name='
refuse inputs/setup.exe inputs/a=b
refuse inputs/setup.exe inputs/readme.txt inputs/README.TXT
refuse inputs/setup.exe SETUP.EXE=inputs/readme.txt
refuse inputs/readme.txt
refuse --prompt-file prompt-with-zero inputs/setup.exe
refuse --prompt-file missing-prompt inputs/setup.exe
sepack create -o out.exe inputs/setup.exe --stub missing-stub.exe
printf '' >empty-stub
sepack create -o out.exe inputs/setup.exe --stub empty-stub
rm empty-stub
sepack create -o out.exe inputs/setup.exe --stub inputs/folder
sepack create -o inputs/folder --stub stub.exe inputs/setup.exe
sepack create -o no-such-folder/out.exe --stub stub.exe inputs/setup.exe
[ "$(listing)" = "$before" ] || fail "left something behind: $(listing)"

echo "== an existing OUT is kept without --force"
printf 'precious' >out.exe
before=$(listing)
refuse inputs/setup.exe
cat out.exe; echo
ln -s nowhere dangling.exe
before=$(listing)
sepack create -o dangling.exe --stub stub.exe inputs/setup.exe
[ "$(listing)" = "$before" ] || fail "left something behind: $(listing)"

echo "== names up to 196 bytes pack; longer ones only with --force, with a warning"
n196=$(head -c 196 /dev/zero | tr '\0' y)
n197=$(head -c 197 /dev/zero | tr '\0' z)
sepack create -o ok196.exe --stub stub.exe inputs/setup.exe "$n196=inputs/readme.txt" | sed "s/$n196/<196 bytes>/"
sepack create -o forced197.exe --force --stub stub.exe inputs/setup.exe "$n197=inputs/readme.txt" |
  sed "s/$n197/<197 bytes>/"
rm ok196.exe forced197.exe

echo "== a 2 GiB input is refused before anything is written"
truncate -s 2G inputs/huge
before=$(listing)
refuse inputs/setup.exe inputs/huge
rm inputs/huge

echo "== usage errors"
sepack create --stub stub.exe inputs/setup.exe
sepack create -o x.exe --stub stub.exe
sepack create -o x.exe --prompt a --prompt-file b inputs/setup.exe
[ ! -e x.exe ] || fail "x.exe written"
