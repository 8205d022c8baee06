/*
 * Turns the MQTT options into one checked MqttSettings, or into an error text for the first thing
 * wrong, and builds the topic names and the printable URL from those settings. parseMqttSettings()
 * fills a local copy step by step and puts it into the result only after the last check, so a
 * result never holds half-checked settings. The topic methods just join strings: they rely on
 * topicPrefix() having stripped the outer slashes. secretPattern() serves both redactedUrl() and
 * the password search, so what is masked and what counts as a password in the URL agree.
 */
#include "logger/mqttsettings.h"
#include "common/programmessage.h"

#include "logger/secretfile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr int MqttPort = 1883;
constexpr int MqttsPort = 8883;
const char *const DefaultPrefix = "th5061e";
const char *const MqttAllowed =
    "allowed: mqtt://[user[:password]@]HOST[:PORT]/PREFIX or mqtts://...";

// Topic levels as a prefix: no slash at either end. Empty when they cannot
// be one, *why saying so.
QString topicPrefix(QString levels, QString *why)
{
    // A URL path arrives with its leading slash: "/a/b/" becomes "a/b".
    while (levels.startsWith(QLatin1Char('/')))
        levels.remove(0, 1);
    while (levels.endsWith(QLatin1Char('/')))
        levels.chop(1);
    if (levels.contains(QLatin1Char('+')) || levels.contains(QLatin1Char('#')) ||
        levels.contains(QChar(0))) {
        *why = QStringLiteral("has a prefix with + or #, which only subscriptions use");
        return QString();
    }
    // Outer slashes are gone by now, so "a/b//" passes as "a/b" while "a//b" is refused.
    if (levels.contains(QLatin1String("//"))) {
        *why = QStringLiteral("has an empty level in the prefix");
        return QString();
    }
    // May be empty with *why untouched, when the input was empty or only slashes; callers must
    // therefore test *why before emptiness.
    return levels;
}

// scheme://user:password@, up to the last @ of the authority, as a URL
// parser would split it; the first group is scheme://user.
const QRegularExpression &secretPattern()
{
    static const QRegularExpression secret(QStringLiteral("^([^:/]*://[^:/@]*):[^/]*@"));
    return secret;
}

} // namespace

QString redactedUrl(const QString &url)
{
    QString text = url;
    text.replace(secretPattern(), QStringLiteral("\\1:***@"));
    return text;
}

QString MqttSettings::displayUrl() const
{
    QString authority;
    if (!user.isEmpty()) {
        // The user is kept decoded, so it is encoded again: a@b shows as a%40b, and its @ does not
        // look like the end of the user part.
        authority = QString::fromUtf8(QUrl::toPercentEncoding(user));
        if (hasPassword)
            authority += QStringLiteral(":***");
        authority += QLatin1Char('@');
    }
    // An IPv6 host is kept without brackets; they keep its colons apart from the port's, as in
    // [::1]:1883.
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2%3:%4/%5")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), authority, shownHost)
        .arg(port)
        .arg(prefix);
}

QString MqttSettings::availabilityTopic() const
{
    return prefix + QStringLiteral("/availability");
}

QString MqttSettings::stateTopic(int address) const
{
    return QStringLiteral("%1/%2/state").arg(prefix).arg(address);
}

QString MqttSettings::alarmTopic(int address, const QString &rule) const
{
    return QStringLiteral("%1/%2/alarm/%3").arg(prefix).arg(address).arg(rule);
}

QString MqttSettings::discoveryStatusTopic() const
{
    return discoveryPrefix + QStringLiteral("/status");
}

ParsedMqttSettings parseMqttSettings(const MqttSettingsInput &input)
{
    ParsedMqttSettings result;
    const QString shown = quoted(redactedUrl(input.url));
    // Warnings gathered before the failure stay in the result.
    const auto fail = [&](const QString &message) {
        result.settings.reset();
        result.error = message;
        return result;
    };
    const auto badUrl = [&](const QString &why) {
        return fail(
            QStringLiteral("--mqtt: %1 %2; %3").arg(shown, why, QLatin1String(MqttAllowed)));
    };

    const QUrl url(input.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return badUrl(QStringLiteral("is not an mqtt:// or mqtts:// URL"));
    MqttSettings s;
    s.tls = scheme == QLatin1String("mqtts");
    s.host = url.host();
    if (s.host.isEmpty())
        return badUrl(QStringLiteral("names no host"));
    // The default applies only when the URL names no port; an explicit :0 comes back as 0 and is
    // refused below.
    s.port = url.port(s.tls ? MqttsPort : MqttPort);
    if (s.port <= 0)
        return badUrl(QStringLiteral("has port 0"));
    // A bare # starts a fragment and is caught here; topicPrefix() sees one only when it was typed
    // as %23, since the path is decoded first.
    if (url.hasQuery() || url.hasFragment())
        return badUrl(QStringLiteral("has a query or fragment"));
    s.user = url.userName(QUrl::FullyDecoded);
    const QString path = url.path(QUrl::FullyDecoded);
    QString why;
    QString prefix = topicPrefix(path, &why);
    if (!why.isEmpty())
        return badUrl(why);
    if (prefix.isEmpty())
        prefix = QLatin1String(DefaultPrefix);
    s.prefix = prefix;

    // The password: a file, else the URL, else the environment.
    // "user:@" counts too: an empty password typed on purpose.
    const bool urlPassword = secretPattern().match(input.url).hasMatch();
    if (!input.passwordFile.isEmpty()) {
        if (urlPassword)
            return fail(QStringLiteral("--mqtt-password-file: the --mqtt URL has a password "
                                       "too; give it one way"));
        const SecretFileResult file = readSecretFile(
            QStringLiteral("--mqtt-password-file"), input.passwordFile, QStringLiteral("password"));
        if (!file.secret)
            return fail(file.error);
        result.warnings << file.warnings;
        s.password = *file.secret;
        s.hasPassword = true;
    } else if (urlPassword) {
        s.password = url.password(QUrl::FullyDecoded);
        s.hasPassword = true;
        result.warnings << QStringLiteral("--mqtt: the password in the URL can be read by other "
                                          "users in the process list; use --mqtt-password-file "
                                          "or TH5061E_MQTT_PASSWORD instead");
    } else if (input.environmentPassword && !s.user.isEmpty()) {
        // Without a user name the variable is ignored, so it cannot trip the check below, which a
        // password from the file or URL does.
        s.password = *input.environmentPassword;
        s.hasPassword = true;
    }
    if (s.hasPassword && s.user.isEmpty())
        return badUrl(QStringLiteral("has a password but no user name"));

    if (!input.caFile.isEmpty()) {
        if (!s.tls)
            return fail(QStringLiteral("--mqtt-ca needs an mqtts:// URL"));
        if (!QFileInfo(input.caFile).isFile() || !QFileInfo(input.caFile).isReadable())
            return fail(QStringLiteral("--mqtt-ca: cannot read %1").arg(quoted(input.caFile)));
        s.caFile = input.caFile;
    }
    s.haDiscovery = input.haDiscovery;
    if (input.discoveryPrefix) {
        if (!s.haDiscovery)
            return fail(QStringLiteral("--ha-prefix needs --ha-discovery"));
        // why is still empty here, as a bad URL prefix has already returned. Unlike that prefix,
        // an empty one gets no default: "/" is an error.
        s.discoveryPrefix = topicPrefix(*input.discoveryPrefix, &why);
        if (!why.isEmpty() || s.discoveryPrefix.isEmpty())
            return fail(QStringLiteral("--ha-prefix: %1 %2; allowed: topic levels such as "
                                       "homeassistant, Home Assistant's discovery prefix")
                            .arg(quoted(*input.discoveryPrefix),
                                 why.isEmpty() ? QStringLiteral("is empty") : why));
    }
    result.settings = s;
    return result;
}
