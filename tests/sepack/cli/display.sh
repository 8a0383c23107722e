# What list and test show of names and prompts that a terminal would act on
# (C1 controls and bidirectional formatting characters in their UTF-8 form,
# stored and read in code page 65001), and of a prompt too long to show
# whole.
. "$CASE_DIR/helpers.sh"

stub
printf 'MZ setup' >setup.exe
printf 'x' >data
# CSI "2J" (clear the screen) as C1 control; a right-to-left override that
# would show "setup\u202Etxt.exe" as "setupexe.txt"; an isolate, a mark.
csi=$(printf 'csi\302\2332J.txt')
rlo=$(printf 'setup\342\200\256txt.exe')
iso=$(printf 'a\342\201\246b\342\200\217c\330\234d.txt')
quiet create -o names.exe --stub stub.exe -j 1 --codepage 65001 setup.exe "$csi=data" "$rlo=data" "$iso=data" \
  --prompt "$(printf 'Install \342\200\256?\r\nnext \302\233line')"
sepack list --codepage 65001 names.exe
sepack test --codepage 65001 names.exe
sepack list --codepage 65001 --json names.exe
"$SEPACK" list --codepage 65001 --json names.exe | python3 -c 'import json, sys; json.load(sys.stdin)' || fail "not JSON"

echo "== a long prompt is cut"
# 70,000 bytes in lines of 100: list shows the first 64 KiB.
python3 -c 'import sys; sys.stdout.write(("x" * 99 + "\n") * 700)' >long-prompt
quiet create -o long.exe --stub stub.exe -j 1 setup.exe --prompt-file long-prompt
"$SEPACK" list long.exe >list.out || fail "list long.exe failed"
grep -c '^          x\|^prompt    x' list.out
grep -v 'x\{20\}' list.out
"$SEPACK" list --json long.exe | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(len(d["prompt"]), d["prompt_truncated"], d["prompt_size"])'
