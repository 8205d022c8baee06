#!/usr/bin/env bash
# Installs a th5061e .deb into a fresh Debian 12 root made with debootstrap,
# from the mirror this machine's apt uses, and runs the installed programs
# there as an ordinary user (scripts/package-check-user.sh, under Xvfb), then
# the logger under the service unit's sandbox (scripts/package-check-service.sh).
# Needs root (debootstrap, chroot, mounts); everything it mounts is unmounted
# and the root removed on exit. The log goes to build/package-check.log.
#   scripts/package-check.sh DEB VERSION
set -euo pipefail
deb=$1
version=$2
[ "$(id -u)" -eq 0 ] || {
    echo "package-check: debootstrap and chroot need root" >&2
    exit 1
}

# The Debian mirror from apt's sources (deb822 first, then one-line form).
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list)
fi
mirror=${mirror:-http://deb.debian.org/debian}

log=$PWD/build/package-check.log
: >"$log"
root=$(mktemp -d /var/tmp/th5061e-root-XXXXXX)
chmod 755 "$root" # the root folder of the system inside
cleanup() {
    local m
    for m in "$root/dev/pts" "$root/proc"; do
        mountpoint -q "$m" && umount "$m"
    done
    # Only a root with nothing mounted in it is removed.
    if [ -z "$(findmnt -rn -o TARGET | grep -F "$root/" || true)" ]; then
        rm -rf "$root"
    else
        echo "package-check: $root still has mounts; left in place" >&2
    fi
}
trap cleanup EXIT

began=$SECONDS
lap=$SECONDS
timed() {
    local what=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        echo "package-check: $what failed; the end of $log:" >&2
        tail -30 "$log" >&2
        exit 1
    fi
    echo "$what: $((SECONDS - lap)) s"
    lap=$SECONDS
}
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "root: $root (Debian 12 from $mirror)"
timed "debootstrap --variant=minbase bookworm" \
    debootstrap --variant=minbase bookworm "$root" "$mirror"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
# A devpts of its own, for the simulator's pseudo-terminal.
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
cp "$deb" "$root/tmp/th5061e.deb"
cp scripts/package-check-user.sh "$root/tmp/"
timed "apt-get install ./th5061e.deb xvfb xauth xdotool" in_root sh -c \
    'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/th5061e.deb xvfb xauth xdotool'
in_root dpkg-query -W -f='installed: ${Package} ${Version}\n' th5061e | tee -a "$log"
in_root useradd --create-home --shell /bin/bash tester
echo "as tester, under xvfb-run:"
rc=0
in_root runuser -u tester -- env HOME=/home/tester USER=tester \
    sh -c 'cd && xvfb-run -a -s "-screen 0 1024x768x24 -fbdir /home/tester" \
        bash /tmp/package-check-user.sh "$1"' sh "$version" 2>&1 | tee -a "$log" | sed 's/^/  /' ||
    rc=$?
echo "checks as tester: $((SECONDS - lap)) s"
lap=$SECONDS
echo "th5061e-log@.service: its score, and the logger under its sandbox (by hand):"
service_rc=0
bash scripts/package-check-service.sh "$root" 2>&1 | tee -a "$log" | sed 's/^/  /' || service_rc=$?
echo "service checks: $((SECONDS - lap)) s"
shot=$root/home/tester/window.xwd
if [ -f "$shot" ] && [ -x /usr/bin/convert-im6.q16 ]; then
    /usr/bin/convert-im6.q16 "xwd:$shot" build/package-check.png && echo "screenshot: build/package-check.png"
fi
[ "$rc" -eq 0 ] || {
    echo "package-check: a check failed as tester (see above and $log)" >&2
    exit 1
}
[ "$service_rc" -eq 0 ] || {
    echo "package-check: a service check failed (see above and $log)" >&2
    exit 1
}
echo "package-check: all passed in $((SECONDS - began)) s"
