#!/usr/bin/env bash
# Checks a built th5061e .deb without installing it: the version and the
# dependencies dpkg-shlibdeps found, every file it holds (no more, no less),
# the icon sizes, the desktop entry and the AppStream metainfo with their
# validators, and lintian (no error; warnings are printed).
#   scripts/package-files.sh DEB VERSION
set -euo pipefail
deb=$1
version=$2
fail() {
    echo "package-files: $*" >&2
    exit 1
}

[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || fail "'$version' is no Debian version of a native package"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
    fail "Version is $(dpkg-deb --field "$deb" Version), the programs say $version"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libmosquitto1 libqt6httpserver6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "Depends: $depends"

# No maintainer scripts: installing starts and enables nothing.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | LC_ALL=C sort | tr '\n' ' ')
[ "$control" = "./control ./md5sums " ] || fail "control members are $control"
echo "control: control and md5sums only, no maintainer scripts"

expected=$(
    cat <<'LIST'
./usr/bin/th5061e
./usr/bin/th5061e-log
./usr/bin/th5061e-sim
./usr/lib/systemd/system/th5061e-log@.service
./usr/lib/udev/rules.d/70-th5061e-serial.rules
./usr/share/applications/th5061e.desktop
./usr/share/doc/th5061e/LICENSE
./usr/share/doc/th5061e/changelog.gz
./usr/share/doc/th5061e/copyright
./usr/share/doc/th5061e/examples/th5061e-log.default
./usr/share/doc/th5061e/user-guide.md
./usr/share/icons/hicolor/16x16/apps/th5061e.png
./usr/share/icons/hicolor/24x24/apps/th5061e.png
./usr/share/icons/hicolor/256x256/apps/th5061e.png
./usr/share/icons/hicolor/32x32/apps/th5061e.png
./usr/share/icons/hicolor/48x48/apps/th5061e.png
./usr/share/man/man1/th5061e-log.1.gz
./usr/share/man/man1/th5061e-sim.1.gz
./usr/share/man/man1/th5061e.1.gz
./usr/share/metainfo/org.th5061e.th5061e.metainfo.xml
./usr/share/th5061e/screenshots/th5061e.png
LIST
)
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
    diff <(LC_ALL=C sort <<<"$expected") <(cat <<<"$actual") >&2 || true
    fail "the package's files differ from the list (< expected, > in the package)"
fi
echo "contents: $(wc -l <<<"$actual") files as listed"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --extract "$deb" "$tree"
for side in 16 24 32 48 256; do
    file "$tree/usr/share/icons/hicolor/${side}x${side}/apps/th5061e.png" |
        grep -q "PNG image data, $side x $side, 8-bit/color RGBA" ||
        fail "the ${side}x${side} icon is not a $side x $side RGBA PNG"
done
echo "icons: 16, 24, 32, 48 and 256 pixels square"
desktop-file-validate "$tree/usr/share/applications/th5061e.desktop"
echo "desktop-file-validate: no complaint"
appstreamcli validate --no-net --pedantic "$tree/usr/share/metainfo/org.th5061e.th5061e.metainfo.xml"
for page in th5061e th5061e-log th5061e-sim; do
    zcat "$tree/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH \"*${page^^}" ||
        fail "the man page of $page has no title"
done

# Lintian's errors fail the package; its warnings and notes are listed.
rc=0
lintian --display-info --pedantic --fail-on error "$deb" >"$tree/lintian" 2>&1 || rc=$?
report=$(grep -v "^running with root privileges" "$tree/lintian" || true)
if [ "$rc" -ne 0 ]; then
    echo "$report" >&2
    fail "lintian found errors"
fi
echo "lintian: no errors${report:+; it says:}"
[ -z "$report" ] || echo "$report"
