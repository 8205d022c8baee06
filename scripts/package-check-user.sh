#!/usr/bin/env bash
# Runs inside package-check.sh's fresh Debian root, as an ordinary user under
# xvfb-run, against the installed programs on PATH. Prints one line per check
# and exits non-zero at the first that fails.
#   package-check-user.sh VERSION
set -euo pipefail
version=$1
cfg=$HOME/.config/th5061e
fail() {
    echo "FAILED: $*"
    exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
ok_rows() {
    local n
    n=$(grep -c ',ok,' "$1" 2>/dev/null) || true
    echo "${n:-0}"
}
nothing_in_bin() {
    if [ -e /usr/bin/comm.set ] || [ -e /usr/bin/th5061e.ini ] || [ -e /usr/bin/ports ]; then
        fail "settings beside /usr/bin/th5061e"
    fi
}
at_least_rows() { [ "$(ok_rows "$1")" -ge "$2" ]; }

for program in th5061e th5061e-log th5061e-sim; do
    [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
    out=$("$program" --version)
    [ "$out" = "$program $version" ] || fail "$program --version says '$out'"
done
echo "versions: th5061e, th5061e-log and th5061e-sim say $version"

# A user who never ran it has no settings folder; the window makes it at
# start-up (where the stored start-up message about the missing comm.set is
# then showing).
[ ! -e "$cfg" ] || fail "$cfg exists before the first start"
th5061e >"$HOME/window-first.log" 2>&1 &
first=$!
wait_for 100 test -d "$cfg" || fail "the window did not make $cfg"
kill "$first"
wait "$first" 2>/dev/null || true
nothing_in_bin
echo "first start: $cfg made, nothing written in /usr/bin"

# The simulated instrument linked as port 1 of the settings folder.
exec 3> >(exec th5061e-sim --link "$cfg/ports/COM1" --baud 19200 >"$HOME/sim.log" 2>&1)
sim=$!
trap 'exec 3>&-; kill "$sim" 2>/dev/null || true' EXIT
wait_for 50 grep -q ready "$HOME/sim.log" || fail "the simulator did not start: $(cat "$HOME/sim.log")"

# The logger finds COM1 through the same folder without --settings.
th5061e-log -p COM1 -b 19200 -i 100 -n 10 -o "$HOME/log.csv" 2>"$HOME/log.err" ||
    fail "th5061e-log exited $?: $(cat "$HOME/log.err")"
grep -q "^# port: COM1 ($cfg/ports/COM1)" "$HOME/log.csv" || fail "the record names another port"
[ "$(ok_rows "$HOME/log.csv")" -eq 10 ] || fail "$(ok_rows "$HOME/log.csv") of 10 logger rows ok"
echo "th5061e-log: 10 of 10 requests ok through $cfg/ports/COM1"

# The window reads comm.set from the folder (as a save there left it), opens
# COM1 through ports/ and polls; then 保存设置 writes comm.set there again.
printf '1,19200\r\n' >"$cfg/comm.set"
th5061e --poll 200 --record "$HOME/window.csv" >"$HOME/window.log" 2>&1 &
window=$!
wait_for 150 at_least_rows "$HOME/window.csv" 5 ||
    fail "$(ok_rows "$HOME/window.csv") ok rows from the window: $(cat "$HOME/window.log")"
grep -q "^# port: COM1 ($cfg/ports/COM1)" "$HOME/window.csv" || fail "the window recorded another port"
echo "th5061e: $(ok_rows "$HOME/window.csv") readings ok by --poll 200 through $cfg/ports/COM1"

id=$(xdotool search --sync --onlyvisible --name 'TH5061EQuenlo' | head -1)
rm "$cfg/comm.set"
# 保存设置, 340,50 in the window (under the menu bar, right of the rate list).
xdotool mousemove --window "$id" 340 50 click 1
wait_for 50 test -s "$cfg/comm.set" || fail "保存设置 wrote no $cfg/comm.set"
[ "$(od -An -c "$cfg/comm.set" | tr -s ' ')" = " 1 , 1 9 2 0 0 \r \n" ] ||
    fail "comm.set holds '$(od -An -c "$cfg/comm.set")'"
wait_for 50 xdotool search --onlyvisible --name '系统提示' >/dev/null ||
    fail "no message after 保存设置"
cp "$HOME/Xvfb_screen0" "$HOME/window.xwd" 2>/dev/null || true
echo "th5061e: 保存设置 wrote '1,19200' CR LF to $cfg/comm.set and said so"
kill "$window"
wait "$window" 2>/dev/null || true
[ -f "$cfg/th5061e.ini" ] || fail "the window kept no th5061e.ini in $cfg"
nothing_in_bin
echo "th5061e: th5061e.ini in $cfg, nothing in /usr/bin"
echo stats >&3
sleep 0.2
echo "simulator: $(grep 'received=' "$HOME/sim.log" | tail -1)"
