#!/usr/bin/env bash
# Part of package-check.sh: the installed th5061e-log@.service's exposure
# score, and th5061e-log run in the fresh root under that unit's sandbox as
# scripts/package-sandbox.py applies it by hand (systemd-run needs systemd as
# PID 1, which a chroot has not): through a link to a serial device, with
# MQTT over TLS (the CA from /etc/ssl/certs, the password from a file as
# LoadCredential= leaves one), and through a tcp:// gateway. The broker and
# the gateway run on this machine, on 127.0.0.1. Prints one line per check and
# exits non-zero at the first that fails.
#   package-check-service.sh ROOT
set -euo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)
unit=$root/usr/lib/systemd/system/th5061e-log@.service
# In the dynamic user range systemd takes them from.
uid=61184
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    exec 4>&- 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
ok_rows() { grep -c ',ok,' "$1" 2>/dev/null || true; }
sandboxed() { /usr/bin/python3 "$here/package-sandbox.py" "$root" "$unit" "$uid" check -- "$@"; }

out=$(systemd-analyze security --offline=yes --threshold=35 --no-pager "$unit" 2>&1) ||
    fail "systemd-analyze: $(tail -1 <<<"$out")"
echo "unit: $(grep -o 'exposure level.*' <<<"$out")"

# The simulator as a USB adapter: its pseudo-terminal root:dialout 0660 behind
# a link, as udev makes /dev/serial/by-id/....
mkdir -p "$root/run/th5061e-check"
exec 4> >(exec chroot "$root" th5061e-sim --link /run/th5061e-check/usb-sim-if00 >"$work/sim.log" 2>&1)
pids+=($!)
wait_for 50 grep -q ready "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
pty=$(readlink "$root/run/th5061e-check/usb-sim-if00")
chroot "$root" chgrp dialout "$pty"
chmod 660 "$root$pty"

# A TLS broker that wants a password; its CA where the system's are.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj "/CN=th5061e check CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/broker.key" -out "$work/broker.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/ext.cnf"
openssl x509 -req -in "$work/broker.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/broker.pem" -days 2 -extfile "$work/ext.cnf" 2>/dev/null
# Trusted as an administrator trusts a CA of their own: ca-certificates puts
# it into /etc/ssl/certs, where OpenSSL's default paths lead.
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q ca-certificates >"$work/apt.log" 2>&1 ||
    fail "apt-get install ca-certificates: $(tail -5 "$work/apt.log")"
cp "$work/ca.pem" "$root/usr/local/share/ca-certificates/th5061e-check.crt"
chroot "$root" update-ca-certificates >/dev/null 2>&1 || fail "update-ca-certificates"
password=check-$RANDOM-$RANDOM
mosquitto_passwd -b -c "$work/passwords" th "$password"
port=$(free_port)
cat >"$work/mosquitto.conf" <<EOF
listener $port 127.0.0.1
cafile $work/ca.pem
certfile $work/broker.pem
keyfile $work/broker.key
allow_anonymous false
password_file $work/passwords
user root
log_dest stderr
EOF
mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
wait_for 50 grep -q ' running' "$work/broker.log" || fail "mosquitto did not start: $(cat "$work/broker.log")"
credentials=/run/credentials/th5061e-log@check.service
mkdir -p "$root$credentials"
printf '%s\n' "$password" >"$root$credentials/mqtt-password"
chown -R "$uid:$uid" "$root$credentials"
chmod 500 "$root$credentials"
chmod 400 "$root$credentials/mqtt-password"

rc=0
sandboxed /usr/bin/th5061e-log -p /run/th5061e-check/usb-sim-if00 -i 200 -n 10 \
    -o /var/lib/th5061e/check.csv --mqtt "mqtts://th@127.0.0.1:$port/check" \
    --mqtt-password-file "$credentials/mqtt-password" >"$work/serial.out" 2>"$work/serial.err" || rc=$?
grep '^sandbox' "$work/serial.err"
[ "$rc" -eq 0 ] || fail "th5061e-log exited $rc under the sandbox: $(cat "$work/serial.err")"
record=$root/var/lib/private/th5061e/check.csv
[ "$(ok_rows "$record")" -eq 10 ] || fail "$(ok_rows "$record") of 10 rows ok: $(cat "$work/serial.err")"
[ "$(stat -c '%a %u' "$record")" = "640 $uid" ] || fail "the record is $(stat -c '%a %u' "$record")"
grep -q '  mqtt: 10 readings delivered, 0 dropped' "$work/serial.err" ||
    fail "not all readings reached the broker: $(cat "$work/serial.err")"
# The spool in the instance's own state folder, drained.
grep -q '  mqtt spool /var/lib/th5061e-log/check/spool/mqtt-.*, 0 kept for the next run' \
    "$work/serial.err" || fail "the spool is not in the instance's StateDirectory: $(cat "$work/serial.err")"
! grep -q 'can be read by other users' "$work/serial.err" || fail "a warning about the credential: $(cat "$work/serial.err")"
! grep -qF "$password" "$work/serial.err" "$work/serial.out" "$record" || fail "the password is shown"
echo "th5061e-log sandboxed: 10 of 10 ok through /run/th5061e-check/usb-sim-if00 -> $pty," \
    "record mode 640 for uid $uid; mqtts: 10 delivered (CA from /etc/ssl/certs, password file 0400)"

# A serial-to-Ethernet gateway in front of the same simulator.
gateway=$(free_port)
socat -d -d "TCP-LISTEN:$gateway,bind=127.0.0.1,reuseaddr" "FILE:$root$pty,raw,echo=0" 2>"$work/socat.log" &
pids+=($!)
wait_for 50 grep -q 'listening on' "$work/socat.log" || fail "socat did not start: $(cat "$work/socat.log")"
rc=0
sandboxed /usr/bin/th5061e-log -p "tcp://127.0.0.1:$gateway" -i 200 -n 5 -o /var/lib/th5061e/tcp.csv \
    >"$work/tcp.out" 2>"$work/tcp.err" || rc=$?
[ "$rc" -eq 0 ] || fail "th5061e-log over tcp:// exited $rc under the sandbox: $(cat "$work/tcp.err")"
record=$root/var/lib/private/th5061e/tcp.csv
[ "$(ok_rows "$record")" -eq 5 ] || fail "$(ok_rows "$record") of 5 rows ok over tcp://: $(cat "$work/tcp.err")"
echo "th5061e-log sandboxed: 5 of 5 ok through tcp://127.0.0.1:$gateway"
