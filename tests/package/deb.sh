#!/usr/bin/env bash
# Builds the Debian package of a release build twice (cpack, into temporary
# folders), and checks it:
#   - the two builds are the same bytes (SOURCE_DATE_EPOCH fixed);
#   - its control fields: name, version VERSION-1, amd64, shared-library
#     dependencies found by dpkg-shlibdeps;
#   - unpacked with dpkg-deb -x into a temporary root (nothing is installed
#     on this machine), its sepack finds the Windows launcher in
#     ../lib/sepack by itself and creates, lists, tests and extracts a
#     package; its manual page renders without warnings;
#   - lintian reports no error and no warning but the one a first upload
#     without a Debian bug always has (initial-upload-closes-no-bugs).
#
#   deb.sh BUILD_DIR VERSION      exit 0 pass, 1 fail, 77 skipped (no win32 build)
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

stub=$(sed -n 's/^SEPACK_WIN32_STUB:FILEPATH=//p' "$build/CMakeCache.txt")
if [[ ! -f $stub ]]; then
  echo "skipped: no $stub (build the win32 preset first)" >&2
  exit 77
fi
for tool in dpkg-deb dpkg-shlibdeps lintian man; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sepack-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1765670400}
for n in 1 2; do
  (cd "$build" && cpack -G DEB -B "$work/out$n" >"$work/cpack$n.log" 2>&1) || { cat "$work/cpack$n.log"; fail "cpack"; }
done
deb=$work/out1/sepack_${version}-1_amd64.deb
[[ -f $deb ]] || fail "no $(basename "$deb") in $(ls "$work/out1")"
cmp "$deb" "$work/out2/$(basename "$deb")" || fail "two builds of the package differ"
echo "reproducible: $(basename "$deb"), $(stat -c %s "$deb") bytes, sha256 $(sha256sum <"$deb" | cut -c1-16)"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == sepack ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version-1" ]] || fail "Version: $(field Version), not $version-1"
[[ $(field Architecture) == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ $(field Depends) == *"libc6 (>= "* ]] || fail "Depends: '$(field Depends)' lacks libc6"
echo "Depends: $(field Depends)"

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for f in bin/sepack lib/sepack/selaunch lib/sepack/selaunch.exe share/man/man1/sepack.1.gz \
  share/doc/sepack/README.md share/doc/sepack/copyright share/doc/sepack/changelog.Debian.gz; do
  [[ -f $usr/$f ]] || fail "usr/$f is not in the package"
done
cmp "$usr/lib/sepack/selaunch.exe" "$stub" || fail "the packaged selaunch.exe is not the win32 build's"
[[ $("$usr/bin/sepack" --version) == "sepack $version" ]] || fail "sepack --version: $("$usr/bin/sepack" --version)"

# End to end, from another folder, with the launcher it finds itself.
mkdir "$work/use" && cd "$work/use"
printf 'MZ a setup program\n' >setup.exe
cp "$root/examples/readme.txt" .
"$usr/bin/sepack" create -o demo.exe --prompt "Install from the package?" setup.exe readme.txt
python3 "$here/../sepack/cli/stubcopy.py" "$usr/lib/sepack/selaunch.exe" demo.exe ||
  fail "the package does not start with /usr/lib/sepack/selaunch.exe"
"$usr/bin/sepack" list demo.exe
"$usr/bin/sepack" test demo.exe
"$usr/bin/sepack" extract demo.exe -C out
cmp out/setup.exe setup.exe && cmp out/readme.txt readme.txt || fail "extract gave other bytes"
echo "create, list, test, extract: ok"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$usr/share/man/man1/sepack.1.gz" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man reports: $warnings"

# lintian prints every tag it finds; informational ones are shown, not
# failed on. --fail-on makes its exit code non-zero on an error or warning.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs --display-info \
  --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || status=${PIPESTATUS[0]}
[[ ${status:-0} == 0 ]] || fail "lintian reports errors or warnings (above)"
echo "lintian: no error, no warning"
