#!/usr/bin/env bash
# Runs every check CI runs; works from a clean clone with no display and no
# standard input:
#   1. installs missing Debian packages (scripts/deps.sh);
#   2. builds the debug (clang, ASan+UBSan, fuzzers), release and win32
#      presets; the last two put the tools into dist/;
#   3. runs ctest for debug (unit tests under the sanitizers);
#   4. fuzzes each libFuzzer target for FUZZ_SECONDS (60) under ASan+UBSan,
#      both at once (one per core);
#   5. runs ctest for release, which includes the end-to-end runs of dist/*.exe
#      under 32-bit Wine, on a private Xvfb with a Wine prefix of its own that
#      was made in the background from the start (Wine's first start takes
#      minutes where it is emulated).
# Exits 0 when every step passed, 1 otherwise; a failed build stops at once,
# a failed test step still lets the later steps run so one CI run shows all.
# Knobs: JOBS (2), FUZZ_SECONDS (60), SE_BUILD_PREFIX (build/<prefix>debug...),
# WINEPREFIX (default build/<prefix>wineprefix).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$se_root"
trap se_cleanup EXIT
trap 'exit 130' INT TERM

fuzz_seconds=${FUZZ_SECONDS:-60}
failed=()

se_step "dependencies"
scripts/deps.sh

se_start_display
# Where the kernel runs no 32-bit programs, 32-bit Wine runs only under
# qemu-i386 emulation, at about a CPU-minute per Wine process: its prefix
# alone takes 5 to 35 minutes. There the 32-bit Wine cases are left out, and
# e2e_wine64 runs the same scenarios through the same Windows code under
# 64-bit Wine. Elsewhere the 32-bit prefix is made while the builds, debug
# tests and fuzzers run.
wine32_skip=()
if se_wine32_emulated; then
  echo "32-bit programs run here only under emulation: leaving out e2e_wine and sepack_cli.wine (e2e_wine64 covers the launcher under Wine)"
  wine32_skip=(-E '^(e2e_wine|sepack_cli\.wine)$')
else
  se_wine_env "$(se_build_dir wineprefix)"
  se_wine_boot_start
fi

se_build_preset debug
se_build_preset release
se_build_preset win32

# A hung test is a failure, not a stuck CI job.
ctest_args=(--output-on-failure --timeout 600 --no-tests=error)
se_step "ctest: debug ($(se_elapsed))"
# The Wine runs test the same dist/*.exe in both builds; once (release) is enough.
ctest --test-dir "$(se_build_dir debug)" "${ctest_args[@]}" -j "$se_jobs" -E '^e2e_wine(64)?$' || failed+=("ctest debug")

se_step "fuzz: ${fuzz_seconds}s per target ($(se_elapsed))"
fuzz_dir=$(se_build_dir debug)/fuzz
fuzz_out=$(se_build_dir fuzz-run)
rm -rf "$fuzz_out"
declare -A fuzz_pids=()
for target in fuzz_unpack fuzz_roundtrip fuzz_threaded; do
  mkdir -p "$fuzz_out/$target/new" "$fuzz_out/$target/artifacts"
  args=(-max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
    -artifact_prefix="$fuzz_out/$target/artifacts/")
  # Round trips of long inputs cost the instrumented encoder dearly; short
  # inputs explore far more of it per minute (the long seeds still replay in ctest).
  [[ $target == fuzz_roundtrip ]] && args+=(-max_len=4096)
  # New inputs go to a scratch folder; the committed seeds are only read.
  "$fuzz_dir/$target" "${args[@]}" "$fuzz_out/$target/new" "fuzz/corpus/$target" \
    >"$fuzz_out/$target.log" 2>&1 &
  fuzz_pids[$target]=$!
done
for target in "${!fuzz_pids[@]}"; do
  if wait "${fuzz_pids[$target]}"; then
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$fuzz_out/$target.log" | tail -n1)"
  else
    failed+=("$target")
    echo "$target FAILED; the input that broke it is in $fuzz_out/$target/artifacts/:"
    grep -m1 'Seed:' "$fuzz_out/$target.log" || true
    tail -n 60 "$fuzz_out/$target.log"
  fi
done

# Only the release tests run Wine; they get the 32-bit prefix made meanwhile.
if ((${#wine32_skip[@]})); then
  se_step "ctest: release ($(se_elapsed))"
  # One test at a time: the Wine runs answer message boxes on a shared display.
  ctest --test-dir "$(se_build_dir release)" "${ctest_args[@]}" "${wine32_skip[@]}" || failed+=("ctest release")
elif se_wine_wait; then
  # The end-to-end tests take this prefix instead of creating their own.
  export SE_E2E_WINEPREFIX=$WINEPREFIX
  se_step "ctest: release ($(se_elapsed))"
  ctest --test-dir "$(se_build_dir release)" "${ctest_args[@]}" || failed+=("ctest release")
else
  failed+=("wine prefix")
fi

se_step "done in $(se_elapsed)"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all passed"
