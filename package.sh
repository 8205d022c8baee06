#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it.
#   ./package.sh          builds build/th5061e_<version>_<arch>.deb (in build-package/,
#                         with Debian's hardening flags), then checks its files: the
#                         contents, the desktop entry and metainfo validators, lintian
#   ./package.sh --check  the same, then installs the package into a fresh Debian 12
#                         root made with debootstrap and runs the programs there as a
#                         user (scripts/package-check.sh; takes a few minutes, not in CI)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

check=0
case "${1:-}" in
--check) check=1 ;;
'') ;;
*)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

packages=("${TH_BUILD_PACKAGES[@]}" dpkg-dev help2man desktop-file-utils appstream lintian file)
# The service checks: systemd-analyze, seccomp from Python, a broker and a gateway.
[ "$check" -eq 1 ] && packages+=(debootstrap systemd python3-seccomp mosquitto socat openssl)
th_install_missing "${packages[@]}"

build="build-package"
hardening="DEB_BUILD_MAINT_OPTIONS=hardening=+all"
cxxflags="$(env "$hardening" dpkg-buildflags --get CPPFLAGS) $(env "$hardening" dpkg-buildflags --get CXXFLAGS)"
ldflags="$(env "$hardening" dpkg-buildflags --get LDFLAGS)"
# Only the programs and the package's files: the tests are test.sh's.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTH_PACKAGE=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"$(nproc)" --target th5061e th5061e-log th5061e-sim th5061e_package_data

version=$("$build/app/th5061e" --version | sed -n 's/^th5061e //p')
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="build/th5061e_${version}_${arch}.deb"
rm -f "$build"/th5061e_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p build
rm -f build/th5061e_*.deb
mv "$build/th5061e_${version}_${arch}.deb" "$deb"
echo "package: $deb"

scripts/package-files.sh "$deb" "$version"

if [ "$check" -eq 1 ]; then
    scripts/package-check.sh "$deb" "$version"
fi
