# What `create` writes: entries in the order given, names from base names
# or NAME=PATH, the prompt with CR LF line breaks, the same bytes every time,
# and OUT replaced only with --force.
. "$CASE_DIR/helpers.sh"

stub
mkdir in
printf 'MZ setup program' >in/setup.exe
printf 'first\n' >in/z-first.txt
printf 'second\n' >in/a-second.txt
printf '' >in/empty
printf 'Install the demo?\nIt only says hello.\n\n' >prompt.txt

sepack create -o one.exe --stub stub.exe --prompt "$(printf 'Install?\nReally?')" \
  in/z-first.txt in/setup.exe 'renamed.txt=in/a-second.txt' in/empty
sepack list one.exe
sepack list --json one.exe

echo "== the same inputs give the same bytes"
quiet create -o two.exe --stub stub.exe --prompt "$(printf 'Install?\nReally?')" \
  in/z-first.txt in/setup.exe 'renamed.txt=in/a-second.txt' in/empty
cmp one.exe two.exe && echo identical

echo "== the stub comes first, unchanged"
cmp -n "$(stat -c %s stub.exe)" stub.exe one.exe && echo stub-first

echo "== prompt from a file: its final line break dropped, CR LF stored"
sepack create -o prompt.exe --stub stub.exe --prompt-file prompt.txt in/setup.exe
tail -c 52 prompt.exe | od -An -c | sed 's/  */ /g'

echo "== a prompt file saved with CR LF line ends: the same prompt stored"
printf 'Install the demo?\r\nIt only says hello.\r\n\r\n' >prompt-crlf.txt
quiet create -o prompt-crlf.exe --stub stub.exe --prompt-file prompt-crlf.txt in/setup.exe
cmp prompt.exe prompt-crlf.exe && echo "the same bytes as from LF line ends"

echo "== --no-setup, --force"
sepack create -o one.exe --stub stub.exe --no-setup in/empty
sepack create -o one.exe --stub stub.exe --no-setup --force in/empty
sepack list one.exe
sepack test one.exe
sepack test --no-setup one.exe

echo "== left behind"
listing
