#!/usr/bin/env bash
# Starts and ends the Windows lane's Wine (see ../../CMakeLists.txt):
#
#   lane.sh start   makes the 64-bit prefix if it is not there yet (the Wine
#                   tests share one) and starts one lasting Wine server for
#                   it, so that the lane's hundreds of sepack.exe runs do not
#                   each start one
#   lane.sh stop    ends that server and the Wine processes of the prefix
#
# Needs WINE64 (Wine's 64-bit loader) and the prefix: SE_E2E_WINEPREFIX64,
# else SEPACK_WINEPREFIX. Exits non-zero when the prefix cannot be made or the
# server does not start.
set -euo pipefail
source "$(dirname "$0")/../../../../scripts/lib.sh"
: "${WINE64:?}"
export WINEPREFIX=${SE_E2E_WINEPREFIX64:-$SEPACK_WINEPREFIX}
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
server=$(dirname "$(realpath "$WINE64")")/wineserver64
[[ -x $server ]] || server=wineserver

case ${1:-} in
  start)
    # A prefix that another test made has system.reg (the end-to-end tests
    # do not mark it ready); one made here gets the mark.
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      SE_WINE_LOADER=$WINE64 SE_WINESERVER=$server se_wine_boot
    fi
    # The server goes into the background by itself; its output must not
    # hold the test's pipes open. It refuses to start when a server already
    # runs for the prefix (a test before left one, or a developer's own):
    # the lane then uses that one, and a Wine that does not work at all
    # fails the cases themselves.
    # It stays 60 seconds after the last Wine program ends, not for ever:
    # whatever runs next (the end-to-end tests wait for the prefix's server
    # to end) is never held up for long, even if the stop test is not run.
    "$server" -p60 >/dev/null 2>&1 </dev/null ||
      echo "lane: a Wine server already runs for $WINEPREFIX; the lane uses it"
    ;;
  stop) "$server" -k >/dev/null 2>&1 || true ;;
  *)
    echo "usage: lane.sh start|stop" >&2
    exit 2
    ;;
esac
