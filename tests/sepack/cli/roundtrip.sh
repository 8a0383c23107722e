# A round trip on real payloads: create, then test, list and extract give
# back every input byte for byte, in the order given.
. "$CASE_DIR/helpers.sh"

stub
mkdir in
cp /bin/bash in/setup.exe                        # a large executable
cp /bin/ls in/ls.bin                            # another one
cp /usr/share/common-licenses/GPL-3 in/GPL-3.txt # text
head -c 300000 /dev/urandom >in/random.bin       # incompressible
yes 'again and again' | head -c 2000000 >in/repeat.txt
printf '' >in/empty.txt
printf 'x' >in/one.txt
order="setup.exe ls.bin GPL-3.txt random.bin repeat.txt empty.txt one.txt"

quiet create -o pack.exe --stub stub.exe --prompt 'Install the round trip?' $(for n in $order; do echo "in/$n"; done)
sepack test pack.exe
"$SEPACK" list --json pack.exe >list.json
# Names in order, and every expanded size equal to the input's size.
names=$(sed -n 's/.*"name": "\([^"]*\)".*/\1/p' list.json | tr '\n' ' ')
[ "$names" = "$order " ] || fail "order: $names"
for n in $order; do
  size=$(sed -n "s/.*\"name\": \"$n\".*\"expanded_size\": \([0-9]*\).*/\1/p" list.json)
  [ "$size" = "$(stat -c %s "in/$n")" ] || fail "$n: listed $size bytes"
done
quiet extract pack.exe -C out
for n in $order; do
  cmp "in/$n" "out/$n" || fail "$n differs after extract"
done
[ "$(cd out && listing | tr '\n' ' ')" = "GPL-3.txt empty.txt ls.bin one.txt random.bin repeat.txt setup.exe " ] ||
  fail "extract wrote other files: $(cd out && listing)"
echo "all inputs extracted byte for byte"
