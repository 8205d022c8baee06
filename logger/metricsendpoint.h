#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <optional>

// Where --metrics serves: a bare PORT or :PORT is loopback only, so that an
// exporter is not open to the network unless a host is named.
struct MetricsEndpoint
{
    QHostAddress host{QHostAddress::LocalHost};
    quint16 port = 0;

    // As given back in messages: 127.0.0.1:9561, [::1]:9561.
    QString text() const;
};

namespace metricsendpoint {

// Reads [HOST:]PORT: PORT 1 to 65535; HOST an IPv4 address, an IPv6 address
// in brackets, or localhost. On failure the message names the value and
// what is allowed.
std::optional<MetricsEndpoint> parse(const QString &text, QString *error);

} // namespace metricsendpoint
