# Where `create` without --stub finds the launcher: selaunch.exe beside
# sepack's own program (a build's dist/, the Windows zip), else in
# ../lib/sepack/ (the installed tree: bin/sepack, lib/sepack/selaunch.exe);
# found nowhere, it names every path it tried, and the native launcher when
# one lies there. sepack resolves its own path through symbolic links.
. "$CASE_DIR/helpers.sh"

stub
printf 'MZ the installed launcher' >installed.exe
printf 'MZ setup program' >setup.exe
mkdir -p prefix/bin prefix/lib/sepack
install_sepack prefix/bin

echo "== no stub anywhere: both paths named"
SEPACK=prefix/bin/sepack sepack create -o out.exe setup.exe | relative_paths

echo "== only the native launcher: named as the way to a package for this system"
cp stub.exe prefix/lib/sepack/selaunch
SEPACK=prefix/bin/sepack sepack create -o out.exe setup.exe | relative_paths
cp stub.exe prefix/bin/selaunch
SEPACK=prefix/bin/sepack sepack create -o out.exe setup.exe | relative_paths

echo "== installed tree: lib/sepack/selaunch.exe"
cp installed.exe prefix/lib/sepack/selaunch.exe
SEPACK=prefix/bin/sepack sepack create -o installed-stub.exe setup.exe
cmp -n "$(stat -c %s installed.exe)" installed.exe installed-stub.exe && echo installed-stub-first

echo "== through a symbolic link elsewhere: still the installed tree's"
mkdir links
ln -s ../prefix/bin/sepack links/sepack
SEPACK=links/sepack sepack create -o linked.exe setup.exe
cmp installed-stub.exe linked.exe && echo same-stub

echo "== selaunch.exe beside sepack comes first"
cp stub.exe prefix/bin/selaunch.exe
SEPACK=prefix/bin/sepack sepack create -o beside.exe setup.exe
cmp -n "$(stat -c %s stub.exe)" stub.exe beside.exe && echo beside-stub-first
