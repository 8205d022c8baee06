# Sourced by run.sh, test.sh and the other scripts: installs missing Debian
# packages, through sudo when not root.
th_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        # sudo only where it can work: without a password, or with a terminal to ask on.
        if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
            sudo="sudo"
        else
            echo "Missing Debian packages; as root, run: apt-get install ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the programs and running them (run.sh's demo) needs.
TH_BUILD_PACKAGES=(cmake g++ make qt6-base-dev qt6-serialport-dev libgl-dev fonts-noto-cjk libqcustomplot-dev pkgconf libmosquitto-dev zlib1g-dev lld qt6-httpserver-dev qt6-websockets-dev)
# What the tests add: a local MQTT broker and its clients, socat as a
# serial-to-Ethernet gateway, openssl for the TLS test's certificates,
# influxd (InfluxDB 1.x) for the InfluxDB output's test and prometheus (and
# its promtool) for the exporter's, each started by its test. Kept out of
# run.sh: the mosquitto, influxdb and prometheus packages start system
# services under systemd.
TH_TEST_PACKAGES=(mosquitto mosquitto-clients socat openssl influxdb prometheus)

th_configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

# What the fuzz harnesses and the sanitizer suite, built together, add.
TH_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
