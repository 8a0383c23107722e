# Sourced by every case. Provides:
#   sepack ARGS...   runs the program under test and writes a transcript:
#                    "$ sepack ARGS", its stdout, its stderr lines prefixed
#                    with "stderr: ", and "exit N"
#   quiet ARGS...    runs it without a transcript; fails the case unless it exits 0
#   fail MESSAGE     ends the case as failed
#   skip MESSAGE     ends the case as skipped (exit code 77)
#   listing          the folder's contents, names only, dot files too
#   stub             writes a small fake launcher image to ./stub.exe
#   install_sepack DIR
#                    copies the program under test to DIR/sepack (in the
#                    Windows lane: its wrapper, with sepack.exe beside it)
#   relative_paths   a filter: paths under the current folder made relative
#                    to it, whether spelled /... or, as Windows programs
#                    under Wine spell them, Z:\...
set -u

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

skip() {
  echo "skipped: $*" >&2
  exit 77
}

sepack() {
  local rc=0
  echo "\$ sepack $*"
  "$SEPACK" "$@" >.cmd-out 2>.cmd-err || rc=$?
  cat .cmd-out
  sed 's/^/stderr: /' .cmd-err
  echo "exit $rc"
  rm -f .cmd-out .cmd-err
  return 0
}

quiet() {
  "$SEPACK" "$@" >/dev/null 2>.cmd-err || { cat .cmd-err >&2; fail "sepack $* exited non-zero"; }
  rm -f .cmd-err
}

listing() {
  find . -mindepth 1 ! -name '.cmd-*' -printf '%P\n' | LC_ALL=C sort
}

stub() {
  printf 'MZ fake launcher image for tests' >stub.exe
}

install_sepack() {
  mkdir -p "$1"
  cp "$SEPACK" "$1/sepack"
  if [ "${SEPACK_LANE:-}" = windows ]; then
    cp "$SEPACK_EXE" "$1/sepack.exe"
  fi
}

relative_paths() {
  local windows="Z:${PWD//\//\\}\\" # the current folder as Wine spells it: Z:\tmp\...\
  sed -e "s|$PWD/||g" -e "s|${windows//\\/\\\\}||g"
}
