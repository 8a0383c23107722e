# Helpers shared by demo.sh and test.sh; source it, do not run it.
# Every helper that starts a process records it so se_cleanup (the callers'
# EXIT trap) ends exactly what this script started.

se_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
se_jobs=${JOBS:-2}
# SE_BUILD_PREFIX keeps one developer's builds apart from another's in a
# shared tree: build/<prefix>debug instead of build/debug.
se_build_prefix=${SE_BUILD_PREFIX:-}
se_xvfb_pid=""
se_wine_owned=""

se_step() { printf '\n==> %s\n' "$*"; }
se_elapsed() { printf '%dm%02ds' $((SECONDS / 60)) $((SECONDS % 60)); }

se_build_dir() { printf '%s/build/%s%s' "$se_root" "$se_build_prefix" "$1"; }

# Configures and builds one preset into its build folder: every target, or
# only the targets named after the preset. Fails the script on a
# configuration or compile error (set -e in the caller).
se_build_preset() {
  local preset=$1 dir targets=()
  shift
  (($#)) && targets=(--target "$@")
  dir=$(se_build_dir "$preset")
  mkdir -p "$(dirname "$dir")"
  se_step "build: $preset preset ($(se_elapsed))"
  cmake --preset "$preset" -B "$dir" -Wno-dev >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
  cmake --build "$dir" -j "$se_jobs" "${targets[@]}" >"$dir.build.log" 2>&1 || {
    grep -E -B2 -A12 'error|Error' "$dir.build.log" | head -n 150
    echo "build of the $preset preset failed; whole log: $dir.build.log" >&2
    return 1
  }
}

# Starts a private X server on a free display (Xvfb picks the number itself
# with -displayfd, so two runs never collide) and exports DISPLAY.
se_start_display() {
  local fdfile tries=0
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$fdfile" >/dev/null 2>&1 &
  se_xvfb_pid=$!
  while [[ ! -s $fdfile ]]; do
    if ! kill -0 "$se_xvfb_pid" 2>/dev/null || ((++tries > 300)); then
      echo "Xvfb did not start" >&2
      rm -f "$fdfile"
      return 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  echo "Xvfb running on display $DISPLAY"
}

# True when 32-bit programs run here only through the qemu-i386 handler
# (the kernel itself refuses them).
se_wine32_emulated() {
  local handler=/proc/sys/fs/binfmt_misc/qemu-i386
  [[ -e $handler ]] && [[ $(head -n1 "$handler") == enabled ]]
}

# Points Wine at a 32-bit prefix of our own (unless the caller chose one) and
# quiets it: no Mono/Gecko download prompts, no desktop menu entries.
se_wine_env() {
  if [[ -z ${WINEPREFIX:-} ]]; then
    export WINEPREFIX=$1
    se_wine_owned=1
  fi
  export WINEARCH=win32
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
}

# Creates the Wine prefix once; later runs find it ready and return at once.
# Under qemu-i386 emulation this takes many minutes, and wineboot itself now
# and then dies half-way (its helpers go on and finish the prefix), so its own
# status is not trusted: what counts is a complete prefix once every Wine
# process of it has ended. One retry from scratch, then failure.
se_wine_boot() {
  local attempt
  if [[ -f $WINEPREFIX/.se-ready ]]; then
    return 0
  fi
  for attempt in 1 2; do
    se_step "wine: creating prefix $WINEPREFIX, attempt $attempt ($(se_elapsed); takes minutes)"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout 1800 "${SE_WINE_LOADER:-wine}" wineboot --init >"$WINEPREFIX.boot.log" 2>&1 || true
    timeout 1800 "${SE_WINESERVER:-wineserver}" --wait || true
    if [[ -f $WINEPREFIX/system.reg && -d $WINEPREFIX/drive_c/windows/system32 ]]; then
      touch "$WINEPREFIX/.se-ready"
      echo "wine: prefix ready ($(se_elapsed))"
      return 0
    fi
    tail -n 20 "$WINEPREFIX.boot.log" >&2
  done
  echo "wine: the prefix could not be created" >&2
  return 1
}

# Creates the prefix in the background (its log in $WINEPREFIX.boot.log), so
# that Wine's mostly single-threaded start-up overlaps the builds; se_wine_wait
# collects it.
se_wine_boot_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  se_wine_boot >"$WINEPREFIX.steps.log" 2>&1 &
  se_wine_boot_pid=$!
}

# Waits for se_wine_boot_start's prefix; fails (with its log) if it failed.
se_wine_wait() {
  se_step "wine: waiting for the prefix ($(se_elapsed))"
  if ! wait "$se_wine_boot_pid"; then
    cat "$WINEPREFIX.steps.log" >&2
    return 1
  fi
  se_wine_boot_pid=""
  cat "$WINEPREFIX.steps.log"
}

# The 64-bit prefix at $1, made in the background like se_wine_boot_start's
# (pid in se_wine64_boot_pid), and its wait. 64-bit Wine runs 64-bit Windows
# programs natively and 32-bit ones as 64-bit Windows does (WoW64); where
# 32-bit programs run only emulated, only those few 32-bit processes pay for
# the emulation, while a 32-bit prefix would run all of Wine emulated.
se_wine64_prefix=""
se_wine64_boot_start() {
  se_wine64_prefix=$1
  mkdir -p "$(dirname "$se_wine64_prefix")"
  (
    se_wine64_env "$se_wine64_prefix"
    se_wine_boot
  ) >"$se_wine64_prefix.steps.log" 2>&1 &
  se_wine64_boot_pid=$!
}

# Exports what runs Wine programs in the 64-bit prefix at $1: WINEPREFIX and
# its kind, the quiet settings of se_wine_env, and the 64-bit loader and
# server as SE_WINE_LOADER and SE_WINESERVER (the plain `wine` script starts
# the 32-bit loader whenever it is installed, emulated where 32-bit programs
# are, and `wineserver` may be either).
se_wine64_env() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
  export SE_WINE_LOADER=/usr/lib/wine/wine64 SE_WINESERVER=/usr/lib/wine/wineserver64
}

se_wine64_wait() {
  se_step "wine: waiting for the 64-bit prefix ($(se_elapsed))"
  if ! wait "$se_wine64_boot_pid"; then
    se_wine64_boot_pid=""
    cat "$se_wine64_prefix.steps.log" >&2
    return 1
  fi
  se_wine64_boot_pid=""
  cat "$se_wine64_prefix.steps.log"
}

se_cleanup() {
  if [[ -n ${se_wine_boot_pid:-} ]]; then
    kill "$se_wine_boot_pid" 2>/dev/null || true
  fi
  if [[ -n ${se_wine64_boot_pid:-} ]]; then
    kill "$se_wine64_boot_pid" 2>/dev/null || true
  fi
  if [[ -n $se_wine64_prefix ]]; then
    WINEPREFIX=$se_wine64_prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
  fi
  if [[ -n $se_wine_owned ]]; then
    # Ends the Wine processes of our own prefix only.
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [[ -n $se_xvfb_pid ]]; then
    kill "$se_xvfb_pid" 2>/dev/null || true
    wait "$se_xvfb_pid" 2>/dev/null || true
    se_xvfb_pid=""
  fi
}
