# -j N: create and compress give the same bytes for every thread count, with
# small entries packed side by side and a large one split across threads.
. "$CASE_DIR/helpers.sh"
stub

seq 1 700000 >large.txt                      # over 4 MiB: packed on all threads
head -c 2500000 /dev/urandom >noise.bin      # split into stretches too
yes 'the same line again' | head -c 300000 >repetitive
printf 'small' >small
cp "$FIXTURES/sound.se" binary
inputs="small binary large.txt repetitive noise.bin"

for j in 1 2 3; do
  quiet create -j "$j" --stub stub.exe --no-setup -o "out.$j.se" $inputs
done
cmp out.1.se out.2.se && cmp out.1.se out.3.se && echo "create: the same SE file with -j 1, 2 and 3"
quiet test --no-setup out.2.se

for f in large.txt noise.bin; do
  for j in 1 2 4; do
    quiet compress -j "$j" "$f" "$f.$j.lzh"
  done
  cmp "$f.1.lzh" "$f.2.lzh" && cmp "$f.1.lzh" "$f.4.lzh" && echo "compress $f: the same block with -j 1, 2 and 4"
  quiet decompress "$f.2.lzh" "$f.out"
  cmp "$f" "$f.out" || fail "$f does not round-trip"
done

echo "== usage"
sepack compress -j 0 small small.lzh
