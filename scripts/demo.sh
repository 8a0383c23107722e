#!/usr/bin/env bash
# The first thing to try: builds the tools, packs examples/ into a demo
# installer and runs it under Wine the way a user would meet it.
#
#   1. installs missing Debian packages (scripts/deps.sh);
#   2. starts making a Wine prefix in the background, then builds the tools
#      of the release and win32 presets: dist/sepack, dist/selaunch,
#      dist/selaunch.exe and the demo's setup (dist/demo-setup, .exe);
#   3. packs the demo with `dist/sepack create` onto the stub
#      dist/selaunch.exe and shows it with `dist/sepack list`;
#   4. runs it under Wine on a private Xvfb display, presses Yes at the
#      question and OK at the demo setup's message, saves a PNG of every box
#      it answers into build/demo/ and prints their paths, then tells whether
#      the work folder was removed and the exit code.
#
# Where 32-bit programs run only under emulation (qemu-i386), a 32-bit Wine
# prefix takes far too long to start, so the real dist/selaunch.exe runs in a
# 64-bit prefix (build/wineprefix64, shared with scripts/test.sh), as 64-bit
# Windows runs it; elsewhere in a 32-bit one (build/wineprefix). The first
# run makes the prefix (minutes), meanwhile the builds run; later runs
# reuse it.
#
# Needs no display and no input. Exits with the installer's exit code (0 when
# all went well), or 1 when a step before it failed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$se_root"
trap se_cleanup EXIT
trap 'exit 130' INT TERM

se_step "dependencies"
scripts/deps.sh

se_start_display
wine32_emulated=""
if se_wine32_emulated; then
  wine32_emulated=1
  echo "32-bit programs run here only under emulation: dist/selaunch.exe runs in a 64-bit prefix, as on 64-bit Windows"
  se_wine64_boot_start "$(se_build_dir wineprefix64)"
else
  se_wine_env "$(se_build_dir wineprefix)"
  se_wine_boot_start
fi

# Only what the demo and the README's first example use; the tests, the
# benchmarks and sepack.exe are scripts/test.sh's business.
se_build_preset release sepack selaunch demo-setup
se_build_preset win32 selaunch demo-setup
for tool in dist/sepack dist/selaunch dist/demo-setup dist/selaunch.exe dist/demo-setup.exe; do
  [[ -f $tool ]] || { echo "demo: $tool was not built" >&2; exit 1; }
done
built=$SECONDS

demo_dir=$(se_build_dir demo)
installer=$demo_dir/demo-installer.exe
mkdir -p "$demo_dir"
rm -f "$demo_dir"/box*.png "$demo_dir/x11.log"
se_step "pack: examples/ into $installer"
dist/sepack create --force -o "$installer" --stub dist/selaunch.exe \
  --prompt "Install the sepack demo?" \
  setup.exe=dist/demo-setup.exe examples/readme.txt
dist/sepack list "$installer"

if [[ -n $wine32_emulated ]]; then
  se_wine64_wait
  se_wine64_env "$se_wine64_prefix"
else
  se_wine_wait
fi
wine=${SE_WINE_LOADER:-wine}
wineserver=${SE_WINESERVER:-wineserver}

# One Wine session for the whole demo: each new session starts Wine's own
# boot programs again, which costs minutes under emulation. The server stays
# up 60 s after the last Wine program ends, then goes by itself.
"$wineserver" -p60
# The user's temporary folder inside the prefix, where the work folder goes.
temp_dir=$(find "$WINEPREFIX/drive_c/users/$(id -un)" -maxdepth 3 -type d -iname temp 2>/dev/null | head -n1)
work_folders() { [[ -z $temp_dir ]] || find "$temp_dir" -maxdepth 1 -name 'se_*' -type d | sort; }
before=$(work_folders)

se_step "run: wine $installer ($(se_elapsed))"
"$wine" "$installer" >"$demo_dir/wine.log" 2>&1 &
wine_pid=$!

# Answers each message box as a user would; Yes and OK are the default
# buttons, so Return presses them. A 32-bit Wine program under emulation can
# take minutes to show its first box, hence the long deadline.
declare -A seen=()
shots=()
deadline=$((SECONDS + 1200))
while kill -0 "$wine_pid" 2>/dev/null; do
  if ((SECONDS > deadline)); then
    echo "demo: no end after 20 minutes; giving up" >&2
    kill "$wine_pid" 2>/dev/null || true
    break
  fi
  for title in "SE" "Demo setup" "SE error" "Application Error"; do
    for window in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
      [[ -z ${seen[$window]:-} ]] || continue
      [[ $title == SE ]] && answer="Yes" || answer="OK"
      seen[$window]=1
      echo "box \"$title\" appeared at $(se_elapsed), $((SECONDS - built)) s after the builds; pressing $answer"
      sleep 1 # let the box draw itself and take its input focus
      shot=$demo_dir/box${#seen[@]}-${title// /-}.png
      if import -window "$window" "$shot" 2>>"$demo_dir/x11.log"; then
        shots+=("$shot")
      else
        echo "demo: no screenshot of \"$title\" (see $demo_dir/x11.log)" >&2
      fi
      xdotool key --window "$window" Return 2>>"$demo_dir/x11.log"
    done
  done
  sleep 1
done
status=0
wait "$wine_pid" || status=$?

se_step "result ($(se_elapsed), $((SECONDS - built)) s after the builds)"
case $status in
0) meaning="setup.exe ran and ended with 0 (or the question was declined)" ;;
1) meaning="the top-level error report was shown" ;;
2) meaning="not a valid SE file" ;;
3) meaning="error extracting files" ;;
4) meaning="setup.exe could not be started" ;;
*) meaning="setup.exe's own exit code" ;;
esac
echo "exit code: $status ($meaning)"
if ((${#seen[@]} == 0)); then
  echo "note: no message box was seen; the exit code alone tells what happened (see $demo_dir/wine.log)"
fi
for shot in "${shots[@]}"; do
  echo "screenshot: $shot"
done
after=$(work_folders)
if [[ $after == "$before" ]]; then
  echo "work folder: removed after the run (nothing left in $temp_dir)"
else
  echo "work folder left behind:"
  comm -13 <(echo "$before") <(echo "$after")
fi
exit "$status"
