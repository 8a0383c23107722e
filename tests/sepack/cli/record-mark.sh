# The record mark: create sets it in the copy of a stub that carries one, and
# from then on the package is refused once its checksum record is missing or
# damaged, or its prompt no longer matches the record.
. "$CASE_DIR/helpers.sh"

# A fake launcher image with a mark as a launcher is built with it: the tag,
# reads version 2, carries 0.
mark() { printf '\217SE-RECORD\r\n\002\000%b' "$1"; }
{ printf 'MZ fake launcher '; mark '\000\000'; printf ' image end'; } >marked.exe
printf 'MZ setup program' >setup.exe
size=$(stat -c %s marked.exe)

# Writes a copy of pkg.exe to $1 with the byte at offset $2 xor-ed with $3,
# or (when $2 is "strip") without the $3 bytes that follow the stub.
changed() {
  python3 - "$1" "$2" "$3" "$size" <<'PY'
import sys
out, at, arg, stub = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open("pkg.exe", "rb").read())
if at == "strip":
    del data[stub:stub + arg]
else:
    data[int(at)] ^= arg
open(out, "wb").write(data)
PY
}

sepack create -o pkg.exe --stub marked.exe --prompt 'Install the demo?' setup.exe
echo "== only the mark differs in the stub's copy (offset, stub byte, package byte, octal)"
cmp -l -n "$size" marked.exe pkg.exe
sepack list pkg.exe
sepack test pkg.exe

echo "== the record stripped (32 bytes for one entry)"
changed stripped.exe strip 32
sepack test stripped.exe
sepack list --json stripped.exe
echo "== a bit of the record's magic flipped"
changed magic.exe $((size + 30)) 1
sepack test magic.exe
echo "== the prompt changed (Install the deMo?)"
changed prompt.exe $(($(stat -c %s pkg.exe) - 10)) 32
sepack test prompt.exe
sepack extract prompt.exe -C out

echo "== stubs whose mark cannot be used"
{ cat marked.exe; mark '\000\000'; } >twice.exe
sepack create -o bad.exe --stub twice.exe setup.exe
{ printf 'MZ '; printf '\217SE-RECORD\r\n\001\000\000\000'; } >old.exe
sepack create -o bad.exe --stub old.exe setup.exe
listing
