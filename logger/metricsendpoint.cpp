/*
 * Reads a listening address and port from an option's text and writes them back for messages.
 * parse goes from the overall form to the port and then to the host; the first check that fails
 * fills the error text and ends it with no value.
 */
#include "logger/metricsendpoint.h"

#include <QRegularExpression>

QString MetricsEndpoint::text() const
{
    const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                : host.toString();
    return address + QLatin1Char(':') + QString::number(port);
}

namespace metricsendpoint {

std::optional<MetricsEndpoint> parse(const QString &text, QString *error)
{
    // Writes through error unchecked, so the caller must pass a valid pointer. On success the
    // string is left as it was.
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("\"%1\" %2; allowed: PORT or :PORT (127.0.0.1), or HOST:PORT with "
                                "HOST an IP address such as 0.0.0.0, 192.168.1.5 or [::1], and "
                                "PORT 1 to 65535")
                     .arg(text, why);
        return std::nullopt;
    };
    // The host is everything before the last colon; an IPv6 one comes in
    // brackets, since its own colons would leave the port unclear.
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\[[^\\]]*\\]|[^:\\[\\]]*):)?([0-9]+)$"));
    // Group 1 is the host with its brackets, group 2 the digits: "[::1]:9561" gives "[::1]" and
    // "9561". "::1:9561" does not match at all.
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return fail(QStringLiteral("is not [HOST:]PORT"));
    bool ok = false;
    const uint port = match.captured(2).toUInt(&ok);
    // ok is false when the digits exceed a uint. The range is checked before the cast to quint16,
    // which would turn 65536 into 0.
    if (!ok || port < 1 || port > 65535)
        return fail(QStringLiteral("has a port out of range"));

    MetricsEndpoint endpoint;
    endpoint.port = quint16(port);
    QString host = match.captured(1);
    // "9561" and ":9561" both end here and keep the loopback default.
    if (host.isEmpty())
        return endpoint;
    const bool bracketed = host.startsWith(QLatin1Char('['));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    // Taken as the default address without a name lookup.
    if (!bracketed && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return endpoint;
    QHostAddress address;
    // Four parts for IPv4: Qt would read "10.1" as 10.0.0.1 as inet_aton does.
    if (!address.setAddress(host) || (!bracketed && host.count(QLatin1Char('.')) != 3))
        return fail(QStringLiteral("has no IP address for a host"));
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6 != bracketed)
        return fail(v6 ? QStringLiteral("needs brackets around an IPv6 host")
                       : QStringLiteral("has brackets around a host that is not IPv6"));
    endpoint.host = address;
    return endpoint;
}

} // namespace metricsendpoint
