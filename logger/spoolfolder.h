#pragma once

#include <QString>

// Where one networked output keeps what it has not delivered yet: a folder of
// its own under the spool root, named for the output, the line and the
// server, so that loggers on other lines (or to other servers) sharing one
// root never take each other's spool, and the same logger started again
// finds its own. E.g. ROOT/spool/mqtt-ttyUSB0-3f2a9c1d.
namespace spoolfolder {

// output: "mqtt" or "influx"; port as given (-p); target: the server and
// what on it, without any secret (a password or token must not reach a
// file name).
QString path(const QString &root, const QString &output, const QString &port,
             const QString &target);

} // namespace spoolfolder
