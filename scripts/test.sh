#!/usr/bin/env bash
# Runs every check CI runs; works from a clean clone with no display and no
# standard input:
#   1. installs missing Debian packages (scripts/deps.sh) and checks that
#      every C++ file is as clang-format leaves it (scripts/check-format.sh);
#   2. builds the debug (clang, ASan+UBSan, fuzzers), release, win32 and
#      win64 presets; the last three put the tools into dist/ (sepack.exe is
#      the 64-bit one), and win64 writes the Windows zip there;
#   3. runs ctest for debug (unit tests under the sanitizers);
#   4. fuzzes each libFuzzer target for FUZZ_SECONDS (60) under ASan+UBSan,
#      JOBS of them at a time (one per core: two minutes for the four), and
#      runs the coder's threaded tests under ThreadSanitizer (scripts/tsan.sh);
#   5. runs the unit tests of the code shared with the launcher as 32-bit x86
#      programs (linux32 preset; through qemu-i386 where the kernel runs no
#      32-bit programs);
#   6. runs ctest for release, which includes the Debian package (built,
#      unpacked into a temporary root, used, and judged by lintian:
#      package_deb) and the end-to-end runs of the
#      launcher under Wine, on a private Xvfb with Wine prefixes of its own
#      that were made in the background from the start (Wine's first start
#      takes minutes where 32-bit programs are emulated): the x86-64 build in
#      64-bit Wine (e2e_wine64), the real dist/selaunch.exe in the same 64-bit
#      prefix (e2e_wine32: success, declined question, refused file), the
#      sepack command-line cases against dist/sepack.exe in the same prefix
#      (sepack_cli_win64.*, and the Windows zip's check) and, where 32-bit
#      programs run natively, every scenario in a 32-bit prefix (e2e_wine).
# Exits 0 when every step passed, 1 otherwise; a failed build stops at once,
# a failed test step still lets the later steps run so one CI run shows all.
# Knobs: JOBS (2), FUZZ_SECONDS (60), SE_BUILD_PREFIX (build/<prefix>debug...),
# WINEPREFIX (default build/<prefix>wineprefix; the 64-bit prefix is
# build/<prefix>wineprefix64).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$se_root"
trap se_cleanup EXIT
trap 'exit 130' INT TERM

fuzz_seconds=${FUZZ_SECONDS:-60}
failed=()

se_step "dependencies"
scripts/deps.sh

se_step "formatting"
scripts/check-format.sh || failed+=("formatting")

se_start_display
# The one 64-bit prefix serves e2e_wine64, the 32-bit lane (e2e_wine32) and
# the sepack.exe lane (sepack_cli_win64.*); it is made while the builds, debug
# tests and fuzzers run. Where the kernel runs no 32-bit programs, 32-bit
# Wine runs only under qemu-i386 emulation, at about a CPU-minute per 32-bit
# process, and a 32-bit prefix takes 5 to 35 minutes: there e2e_wine is left
# out, and the lane runs the real 32-bit launcher in the 64-bit prefix instead
# (one emulated process per case). Elsewhere the 32-bit prefix is made
# meanwhile as well.
se_wine64_boot_start "$(se_build_dir wineprefix64)"
wine32_emulated=""
if se_wine32_emulated; then
  wine32_emulated=1
  echo "32-bit programs run here only under emulation: e2e_wine is left out; e2e_wine32 runs dist/selaunch.exe in the 64-bit prefix"
else
  se_wine_env "$(se_build_dir wineprefix)"
  se_wine_boot_start
fi

se_build_preset debug
se_build_preset release
se_build_preset win32
# After win32: the zip takes its selaunch.exe from dist/.
se_build_preset win64 sepack winzip
se_build_preset linux32 lzh_tests sefile_tests launcher_tests

# A hung test is a failure, not a stuck CI job.
ctest_args=(--output-on-failure --timeout 600 --no-tests=error)
se_step "ctest: debug ($(se_elapsed))"
# The Wine runs test the same dist/*.exe in both builds; once (release) is enough.
ctest --test-dir "$(se_build_dir debug)" "${ctest_args[@]}" -j "$se_jobs" -E '^e2e_wine(32|64)?$' || failed+=("ctest debug")

# The same code with 32-bit pointers and size_t, as the launcher ships.
se_step "unit tests: 32-bit x86 ($(se_elapsed))"
for t in lzh sefile launcher; do
  timeout 900 "$(se_build_dir linux32)/tests/$t/${t}_tests" --gtest_brief=1 || failed+=("32-bit ${t}_tests")
done

se_step "tsan: threaded coder tests ($(se_elapsed))" && scripts/tsan.sh || failed+=("tsan")

fuzz_targets=(fuzz_unpack fuzz_roundtrip fuzz_launcher fuzz_inspect fuzz_threaded fuzz_verdict)
se_step "fuzz: ${fuzz_seconds}s per target, $se_jobs at a time ($(se_elapsed))"
fuzz_dir=$(se_build_dir debug)/fuzz
fuzz_out=$(se_build_dir fuzz-run)
rm -rf "$fuzz_out"
# One target per core at a time, so each gets the whole of its minute.
for ((first = 0; first < ${#fuzz_targets[@]}; first += se_jobs)); do
  declare -A fuzz_pids=()
  for target in "${fuzz_targets[@]:first:se_jobs}"; do
    mkdir -p "$fuzz_out/$target/new" "$fuzz_out/$target/artifacts"
    args=(-max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
      -artifact_prefix="$fuzz_out/$target/artifacts/")
    case $target in
      # Long blocks and long round trips cost the instrumented coder dearly;
      # short inputs explore far more of it per minute (the long seeds still
      # replay whole in ctest).
      fuzz_unpack | fuzz_roundtrip | fuzz_verdict) args+=(-max_len=4096) ;;
      # The commands' own output (listings, one line per fault) would fill the
      # log; libFuzzer keeps its reports and the crash's stack.
      fuzz_inspect) args+=(-close_fd_mask=3) ;;
    esac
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
  unset fuzz_pids
done

# Only the release tests run Wine; they get the prefixes made meanwhile
# instead of creating their own. One test at a time: the Wine runs answer
# message boxes on a shared display.
release=(ctest --test-dir "$(se_build_dir release)" "${ctest_args[@]}")
if se_wine64_wait; then
  export SE_E2E_WINEPREFIX64=$se_wine64_prefix
else
  failed+=("64-bit wine prefix")
fi
if [[ -n $wine32_emulated ]]; then
  se_step "ctest: release ($(se_elapsed))"
  "${release[@]}" -E '^(e2e_wine|e2e_wine32)$' || failed+=("ctest release")
elif se_wine_wait; then
  export SE_E2E_WINEPREFIX=$WINEPREFIX
  se_step "ctest: release ($(se_elapsed))"
  "${release[@]}" -E '^e2e_wine32$' || failed+=("ctest release")
else
  failed+=("wine prefix")
fi
# The real 32-bit launcher under Wine, on every machine: a lane that cannot
# run fails (its test has no skip code, and a missing test is an error).
se_step "ctest: the 32-bit launcher under Wine ($(se_elapsed))"
"${release[@]}" -R '^e2e_wine32$' || failed+=("e2e_wine32")

se_step "done in $(se_elapsed)"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all passed"
