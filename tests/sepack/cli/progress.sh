# The progress bar: drawn on standard error when it is a terminal and the
# work is large, never otherwise (so it cannot disturb scripts or logs).
. "$CASE_DIR/helpers.sh"

head -c 9000000 /dev/urandom >big
printf 'small' >small

"$SEPACK" compress big big.lzh 2>err
[ -s err ] && fail "progress written to a file: $(cat err)"
echo "not a terminal: nothing on stderr"

# Under a pseudo-terminal: the large job draws, the small one does not.
# (Under Wine the console draws each character with escape sequences of its
# own; they are dropped before the text is looked at.)
script -qec "\"$SEPACK\" compress big big2.lzh" /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' >tty.out
grep -q 'compressing big' tty.out && grep -q '%' tty.out || fail "no bar on a terminal: $(cat -v tty.out)"
echo "terminal, large work: bar drawn"
script -qec "\"$SEPACK\" compress small small.lzh" /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' >tty.out
[ -s tty.out ] && fail "bar for small work: $(cat -v tty.out)"
echo "terminal, small work: nothing"
cmp big.lzh big2.lzh && echo "same block with and without the bar"
