# The Debian package, made by CPack's DEB generator (package.sh): the three
# programs in /usr/bin and, with -DTH_PACKAGE=ON, the files in packaging/.
# dpkg-shlibdeps works out the dependencies from the binaries.
include(GNUInstallDirs)
# The desktop entry, icons, man pages and the other files of the package.
option(TH_PACKAGE "Build and install the Debian package's files besides the programs" OFF)
# No host of the project's own yet: .invalid is reserved and reaches no one.
set(TH_PACKAGE_MAINTAINER "th5061e developers <th5061e@th5061e.invalid>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")
add_subdirectory(packaging)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME th5061e)
set(CPACK_PACKAGE_VERSION ${TH5061E_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The synopsis; the description below is the rest.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool for the TH5061E temperature and humidity instrument")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Reads a TH5061E temperature and humidity display instrument over Modbus RTU
on a serial line (RS-485 through a USB adapter): once or cyclically, with
every request and reply shown as hex, records in CSV, and the instrument's
display limits and bus address written from the window.
.
The package holds the window (th5061e), a logger for unattended recording
(th5061e-log, with a systemd unit template that is not enabled), and a
simulated instrument on a pseudo-terminal (th5061e-sim). A udev rule gives
the logged-in user access to common USB-serial adapters.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese; no library asks for a font that has them.
# ca-certificates: the system CAs that mqtts:// and https:// outputs trust by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, ca-certificates")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
