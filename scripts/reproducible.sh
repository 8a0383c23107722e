#!/usr/bin/env bash
# Checks that a commit builds reproducibly: two clean copies of it, in two
# different folders (of different lengths), each built with the win32, win64
# and release presets, must give byte-identical dist/selaunch.exe,
# dist/sepack.exe, the Windows zip, dist/selaunch and dist/sepack, and no tool
# may contain either build path.
#
# Usage: scripts/reproducible.sh [COMMIT]   (default HEAD; uncommitted
# changes are not part of it). Builds only the tools, JOBS (2) at a
# time; takes several minutes. Exits 0 when both builds agree, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
jobs=${JOBS:-2}
tools=(selaunch.exe sepack.exe "sepack-$(sed -n 's/^project(selaunch VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")-win64.zip" selaunch sepack)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copies=("$work/a" "$work/second/copy-b")

# The targets that put the tools into dist/.
targets() {
  case $1 in
    win64) echo sepack winzip ;;
    *) echo selaunch sepack ;;
  esac
}

for dir in "${copies[@]}"; do
  mkdir -p "$dir"
  git -C "$root" archive "$commit" | tar -x -C "$dir"
  # win64 after win32: the zip takes selaunch.exe from dist/.
  for preset in win32 win64 release; do
    echo "==> $dir: $preset preset"
    (cd "$dir" && cmake --preset "$preset" -Wno-dev >"$dir.$preset.log" 2>&1 &&
      cmake --build "build/$preset" --target $(targets "$preset") -j "$jobs" >>"$dir.$preset.log" 2>&1) || {
      tail -n 40 "$dir.$preset.log" >&2
      echo "reproducible: the $preset build in $dir failed" >&2
      exit 1
    }
  done
done

status=0
for tool in "${tools[@]}"; do
  a=${copies[0]}/dist/$tool
  b=${copies[1]}/dist/$tool
  if cmp -s "$a" "$b"; then
    printf '%-14s identical (%d bytes, sha256 %s)\n' "$tool" "$(stat -c %s "$a")" "$(sha256sum <"$a" | cut -c1-16)"
  else
    printf '%-14s DIFFERS\n' "$tool"
    cmp "$a" "$b" | head -n 3 || true
    status=1
  fi
  for dir in "${copies[@]}"; do
    if strings -a "$dir/dist/$tool" | grep -qF "$dir"; then
      echo "$tool contains its build path $dir:"
      strings -a "$dir/dist/$tool" | grep -F "$dir" | head -n 3
      status=1
    fi
  done
done
exit $status
