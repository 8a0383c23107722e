#!/usr/bin/env bash
# The first thing to try: builds everything, packs examples/ into a demo
# installer and runs it under Wine the way a user would meet it.
#
#   1. installs missing Debian packages (scripts/deps.sh);
#   2. builds the release and win32 presets: dist/sepack, dist/selaunch,
#      dist/selaunch.exe (and the demo's setup.exe);
#   3. packs the demo with `dist/sepack create` onto the stub
#      dist/selaunch.exe and shows it with `dist/sepack list`;
#   4. runs it under 32-bit Wine on a private Xvfb display, presses Yes at
#      the question and OK at the demo setup's message, and prints every box
#      that came up, whether the work folder was removed, and the exit code.
#
# Needs no display and no input. The first run also creates a Wine prefix
# (build/wineprefix), which takes minutes; later runs reuse it.
# Exits with the installer's exit code (0 when all went well), or 1 when a
# step before it failed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$se_root"
trap se_cleanup EXIT
trap 'exit 130' INT TERM

se_step "dependencies"
scripts/deps.sh
se_build_preset release
se_build_preset win32
for tool in dist/sepack dist/selaunch dist/selaunch.exe dist/demo-setup.exe; do
  [[ -f $tool ]] || { echo "demo: $tool was not built" >&2; exit 1; }
done

demo_dir=$(se_build_dir demo)
installer=$demo_dir/demo-installer.exe
mkdir -p "$demo_dir"
se_step "pack: examples/ into $installer"
dist/sepack create --force -o "$installer" --stub dist/selaunch.exe \
  --prompt "Install the sepack demo?" \
  setup.exe=dist/demo-setup.exe examples/readme.txt
dist/sepack list "$installer"

se_start_display
se_wine_env "$(se_build_dir wineprefix)"
se_wine_boot

# One Wine session for the whole demo: each new session starts Wine's own
# boot programs again, which costs minutes under emulation. The server stays
# up 60 s after the last Wine program ends, then goes by itself.
wineserver -p60
# The user's temporary folder inside the prefix, where the work folder goes.
temp_dir=$(find "$WINEPREFIX/drive_c/users/$(id -un)" -maxdepth 3 -type d -iname temp 2>/dev/null | head -n1)
work_folders() { [[ -z $temp_dir ]] || find "$temp_dir" -maxdepth 1 -name 'se_*' -type d | sort; }
before=$(work_folders)

se_step "run: wine $installer ($(se_elapsed))"
wine "$installer" >"$demo_dir/wine.log" 2>&1 &
wine_pid=$!

# Answers each message box as a user would; Yes and OK are the default
# buttons, so Return presses them. Wine under emulation can take minutes to
# show the first box, hence the long deadline.
declare -A seen=()
deadline=$((SECONDS + 1200))
while kill -0 "$wine_pid" 2>/dev/null; do
  if ((SECONDS > deadline)); then
    echo "demo: no end after 20 minutes; giving up" >&2
    kill "$wine_pid" 2>/dev/null || true
    break
  fi
  for title in "SE" "Demo setup" "SE error" "Application Error"; do
    for window in $(xdotool search --name "^$title\$" 2>/dev/null); do
      [[ -z ${seen[$window]:-} ]] || continue
      [[ $title == SE ]] && answer="Yes" || answer="OK"
      seen[$window]=1
      echo "box \"$title\" appeared; pressing $answer"
      sleep 1 # let the box take its input focus
      xdotool key --window "$window" Return
    done
  done
  sleep 1
done
status=0
wait "$wine_pid" || status=$?

se_step "result"
case $status in
0) meaning="setup.exe ran and ended with 0 (or the question was declined)" ;;
1) meaning="the top-level error report was shown" ;;
2) meaning="not a valid SE file" ;;
3) meaning="error extracting files" ;;
4) meaning="setup.exe could not be started" ;;
*) meaning="setup.exe's own exit code" ;;
esac
echo "exit code: $status ($meaning)"
after=$(work_folders)
if ((${#seen[@]} == 0)); then
  echo "note: no message box was seen; the exit code alone tells what happened (see $demo_dir/wine.log)"
fi
if [[ $after == "$before" ]]; then
  echo "work folder: removed after the run (nothing left in $temp_dir)"
else
  echo "work folder left behind:"
  comm -13 <(echo "$before") <(echo "$after")
fi
exit "$status"
