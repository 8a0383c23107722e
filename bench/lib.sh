# shellcheck shell=bash
# Helpers shared by the benchmark scripts; source it, do not run it.

# Prints "best_wall best_cpu" in seconds for the command in "$@": one
# warm-up run, then the best of $runs (the caller's variable), timed by bash
# itself (wall, user, sys); cpu is user + system.
measure() {
  local i out wall user sys best_wall=1e9 best_cpu=1e9
  "$@" >/dev/null 2>&1
  for ((i = 0; i < ${runs:?}; i++)); do
    out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1)
    read -r wall user sys <<<"$out"
    read -r best_wall best_cpu < <(python3 -c "print(min($wall, $best_wall), min($user + $sys, $best_cpu))")
  done
  echo "$best_wall $best_cpu"
}
