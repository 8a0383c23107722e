#!/usr/bin/env bash
# Builds the Debian package of the native tools: installs what is missing
# (scripts/deps.sh), builds the win32 preset's launcher (the package carries
# selaunch.exe) and the release preset's sepack, native launcher and manual
# page, then runs CPack. The package lands in dist/ (dist/<prefix>/ under
# SE_BUILD_PREFIX) as sepack_<version>-1_amd64.deb; its path is printed.
#
# The package is reproducible: file times in it are SOURCE_DATE_EPOCH, by
# default the time of the checked-out commit, so two runs on one commit give
# the same bytes. tests/package/deb.sh (ctest: package_deb) checks it.
# Exits non-zero when a build or CPack fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$se_root"

scripts/deps.sh
se_build_preset win32 selaunch
se_build_preset release sepack selaunch sepack_man

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
out=$se_root/dist${se_build_prefix:+/$se_build_prefix}
mkdir -p "$out"
se_step "package: cpack -G DEB"
(cd "$(se_build_dir release)" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log"
  exit 1
}
rm -rf "$out/_CPack_Packages" "$out/cpack.log"
ls "$out"/sepack_*_amd64.deb
