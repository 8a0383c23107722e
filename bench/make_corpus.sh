#!/usr/bin/env bash
# Gathers the benchmark corpus into bench/corpus/ (git-ignored): about 20 MB
# of real files of the kinds an installer carries, taken from what Debian
# packages install, plus synthetic cases.
#
#   files/NNN-<name>   every real file taken, in order
#   windows.bin        32-bit Windows DLLs and EXEs (the wine32 package's PE files)
#   text.bin           license and documentation texts
#   elf.bin            one ELF binary (the C++ runtime library)
#   all.bin            the three above, one after the other: exactly 20 MiB
#   docs.bin           8 MiB of documentation: the info manuals, then the
#                      packages' Debian changelogs (not in files/, not in all.bin)
#   table.bin          12 MiB CSV table from a seeded generator: ids, dates,
#                      city names, amounts, hex codes, as an export or dump holds
#   random.bin, repetitive.bin, counter.bin, textlike.bin, zeros.bin   1 MiB synthetic each
#
# Deterministic on a given set of installed packages: sorted file lists, fixed
# byte budgets (the last file of each kind is cut to fit), seeded generators.
# Rerunning replaces the corpus. Exits 1 when a source folder is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/corpus
pe_dir=${SE_BENCH_PE_DIR:-/usr/lib/i386-linux-gnu/wine/i386-windows}
elf=$(readlink -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6)

total=$((20 * 1024 * 1024))
text_budget=$((5 * 1024 * 1024))
elf_budget=$(stat -c %s "$elf")
pe_budget=$((total - text_budget - elf_budget))

[[ -d $pe_dir ]] || { echo "make_corpus: $pe_dir missing (install wine32:i386: scripts/deps.sh)" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/files"
n=0

# Appends whole files from the list on stdin to $out/$1 and copies each into
# files/, until the budget $2 is spent; the last file is cut to fit.
take() {
  local kind=$1 budget=$2 path size
  : >"$out/$kind.bin"
  while IFS= read -r path && ((budget > 0)); do
    size=$(stat -c %s "$path")
    ((size <= budget)) || size=$budget
    n=$((n + 1))
    local copy
    copy="$out/files/$(printf '%03d' "$n")-$(basename "$(dirname "$path")")-$(basename "$path")"
    head -c "$size" "$path" >"$copy"
    cat "$copy" >>"$out/$kind.bin"
    budget=$((budget - size))
  done
  if ((budget > 0)); then
    echo "make_corpus: not enough $kind files (short by $budget bytes)" >&2
    exit 1
  fi
}

# PE files: sizes an installer typically carries (16 KB to 1.5 MB), every
# k-th name in sorted order, k chosen so that the budget runs out near the end
# of the list: the mix spans the whole alphabet of DLLs, not its first letters.
pe_files=$(find "$pe_dir" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) -size +16k -size -1536k |
  LC_ALL=C sort)
pe_bytes=$(xargs -d '\n' stat -c %s <<<"$pe_files" | awk '{ s += $1 } END { print s }')
stride=$((pe_bytes / pe_budget))
((stride >= 1)) || stride=1
take windows "$pe_budget" < <(awk -v k="$stride" 'NR % k == 1 || k == 1' <<<"$pe_files")

# Texts: the common licenses, then the packages' copyright files; files of
# under 2 KB say little and are skipped.
take text "$text_budget" < <(
  find /usr/share/common-licenses -maxdepth 1 -type f | LC_ALL=C sort
  find /usr/share/doc -mindepth 2 -maxdepth 2 -type f -name copyright -size +2k | LC_ALL=C sort
)

take elf "$elf_budget" <<<"$elf"

cat "$out/windows.bin" "$out/text.bin" "$out/elf.bin" >"$out/all.bin"

# A large text, from compressed documentation: the info manuals, then the
# changelogs, each list sorted, the last one cut to fit. Kept out of files/
# and all.bin, whose figures predate it.
docs_budget=$((8 * 1024 * 1024))
# (head stops the reading early: its status is not the script's.)
head -c "$docs_budget" >"$out/docs.bin" < <(
  {
    find /usr/share/info -maxdepth 1 -type f -name '*.info*.gz' | LC_ALL=C sort
    find /usr/share/doc -mindepth 2 -maxdepth 2 -type f -name changelog.Debian.gz | LC_ALL=C sort
  } | while IFS= read -r path; do zcat "$path"; done 2>/dev/null
)
docs_size=$(stat -c %s "$out/docs.bin")
((docs_size == docs_budget)) || { echo "make_corpus: not enough documentation (short by $((docs_budget - docs_size)) bytes)" >&2; exit 1; }

# Synthetic cases, from seeded generators so every machine gets the same bytes.
python3 - "$out" <<'PY'
import datetime, random, sys
out = sys.argv[1]
size = 1 << 20
rng = random.Random(20261214)
open(f"{out}/random.bin", "wb").write(rng.randbytes(size))
open(f"{out}/zeros.bin", "wb").write(bytes(size))
# Highly repetitive: a 37-byte record with a counter, like a table or a log.
rep = bytearray()
i = 0
while len(rep) < size:
    rep += b"record %06d status=OK flags=0x0000\r\n" % (i % 1000)
    i += 1
open(f"{out}/repetitive.bin", "wb").write(bytes(rep[:size]))
# Sorted: a rising 32-bit big-endian counter, whose keys arrive in rising
# order and make the match finder's trees long chains.
open(f"{out}/counter.bin", "wb").write(b"".join(i.to_bytes(4, "big") for i in range(size // 4)))
# Text-like: words drawn with a skewed frequency from a fixed vocabulary, in
# lines and paragraphs, so matches are short and literals dominate.
words = ("the of and to in is that for it as with was on be by this are or from at an which not have "
         "setup install file folder program windows system user license software copy version data "
         "run update error message default path registry service driver library component").split()
weights = [1.0 / (k + 1) for k in range(len(words))]
text = bytearray()
line = 0
while len(text) < size:
    n = rng.randint(6, 14)
    sentence = " ".join(rng.choices(words, weights, k=n)).capitalize() + ". "
    text += sentence.encode()
    line += len(sentence)
    if line > 70:
        text += b"\r\n"
        line = 0
open(f"{out}/textlike.bin", "wb").write(bytes(text[:size]))

# A table as an export or a database dump holds it: rising ids, dates that
# mostly rise, city names drawn with a skewed frequency, amounts, a status
# word and a hex code (a hash: random bytes), CSV with a header line. Its own
# generator, so that the cases above keep their bytes.
trng = random.Random(20261215)
cities = ("London Paris Berlin Madrid Rome Vienna Prague Warsaw Budapest Lisbon Dublin Amsterdam "
          "Brussels Copenhagen Stockholm Oslo Helsinki Athens Sofia Bucharest Zagreb Ljubljana Bratislava "
          "Tallinn Riga Vilnius Luxembourg Valletta Nicosia Reykjavik Bern Zurich Geneva Munich Hamburg "
          "Cologne Frankfurt Stuttgart Milan Naples Turin Barcelona Valencia Seville Porto Lyon Marseille "
          "Toulouse Nice Rotterdam Antwerp Gothenburg Krakow Gdansk Brno Salzburg Graz Edinburgh Manchester "
          "Birmingham Glasgow Leeds Liverpool Bristol Cardiff Belfast Cork Bordeaux Lille Nantes Strasbourg "
          "Dresden Leipzig Hanover Nuremberg Bologna Florence Genoa Venice Bilbao Malaga Zaragoza Aarhus "
          "Malmo Bergen Tampere Thessaloniki Plovdiv Cluj-Napoca Timisoara Split Kosice Tartu Kaunas").split()
city_weights = [1.0 / (k + 1) for k in range(len(cities))]
statuses = ("paid", "open", "shipped", "cancelled", "refunded")
status_weights = (60, 20, 15, 3, 2)
rows = [b"id,date,customer,city,amount,currency,status,code\n"]
have = len(rows[0])
day = 738000  # a proleptic Gregorian ordinal in 2021
row_id = 100000
while have < 12 << 20:
    row_id += trng.choice((1, 1, 1, 2, 3))
    day += trng.random() < 0.02
    date = datetime.date.fromordinal(day - (trng.random() < 0.05) * trng.randint(1, 30))
    cents = trng.randrange(1, 10 ** trng.choice((3, 4, 4, 5, 5, 5, 6, 7)))
    row = b"%d,%s,C%06d,%s,%d.%02d,%s,%s,%0*x\n" % (
        row_id, date.isoformat().encode(), trng.randint(1, 60000), trng.choices(cities, city_weights)[0].encode(),
        cents // 100, cents % 100, b"EUR" if trng.random() < 0.85 else b"GBP", trng.choices(statuses, status_weights)[0].encode(),
        16, trng.getrandbits(64))
    rows.append(row)
    have += len(row)
open(f"{out}/table.bin", "wb").write(b"".join(rows)[:12 << 20])
PY

ls -l "$out"/*.bin | awk '{printf "%12d  %s\n", $5, $9}'
echo "$n real files in $out/files"
