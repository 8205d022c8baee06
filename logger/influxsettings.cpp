/*
 * Turns the --influx URL and the options beside it into checked InfluxSettings, and builds URLs
 * back from them. parseInfluxSettings() takes the URL apart, then settles the token and the CA
 * file; it stops at the first thing it cannot accept, with an error text and no settings.
 * shownUrl() masks the URL for those texts. From accepted settings, writeUrl() gives the address
 * to post to and displayUrl() the one for messages, both in the 1.x or 2.x form that isVersion2()
 * picks.
 */
#include "logger/influxsettings.h"
#include "common/programmessage.h"

#include "logger/secretfile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QUrlQuery>

namespace {

constexpr int InfluxPort = 8086;
const char *const InfluxAllowed =
    "allowed: http://HOST:PORT/?db=NAME (InfluxDB 1.x) or http://HOST:PORT/?org=ORG&bucket=BUCKET "
    "(2.x), or the same with https://";

// The URL for a message: no user information, and the values of anything
// in the query but db, org and bucket as ***, since a secret put there
// by mistake must not reach standard error or a log.
QString shownUrl(const QString &text)
{
    // Parsed tolerantly, while parseInfluxSettings() is strict: a URL refused there may still come
    // apart here and be masked part by part.
    QUrl url(text);
    if (!url.isValid()) {
        static const QRegularExpression secret(QStringLiteral("(//[^/@]*)@"));
        // Without a parsed query its items cannot be told apart, so it is cut whole, db and bucket
        // included.
        static const QRegularExpression query(QStringLiteral("\\?.*$"));
        return QString(text)
            .replace(secret, QStringLiteral("//***@"))
            .replace(query, QStringLiteral("?..."));
    }
    if (!url.userInfo().isEmpty())
        url.setUserInfo(QStringLiteral("***"));
    if (url.hasQuery()) {
        QUrlQuery query(url);
        QUrlQuery shown;
        // Keys stay as given and only values are masked: db=x&pw=y is shown as db=x&pw=***.
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            const bool named = key == QLatin1String("db") || key == QLatin1String("org") ||
                               key == QLatin1String("bucket");
            shown.addQueryItem(key, named ? value : QStringLiteral("***"));
        }
        url.setQuery(shown);
    }
    return url.toString();
}

} // namespace

// The version decides the path and the names in the query. Database th on port 8086 gives
// /write?db=th&precision=ms there; organisation o and bucket b give
// /api/v2/write?org=o&bucket=b&precision=ms.
QUrl InfluxSettings::writeUrl() const
{
    QUrl url;
    url.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    QUrlQuery query;
    if (isVersion2()) {
        url.setPath(QStringLiteral("/api/v2/write"));
        query.addQueryItem(QStringLiteral("org"), organisation);
        query.addQueryItem(QStringLiteral("bucket"), bucket);
    } else {
        url.setPath(QStringLiteral("/write"));
        query.addQueryItem(QStringLiteral("db"), database);
    }
    // Without it InfluxDB takes timestamps as nanoseconds, and readings stamped in ms would land
    // shortly after the start of 1970.
    query.addQueryItem(QStringLiteral("precision"), QStringLiteral("ms"));
    url.setQuery(query);
    return url;
}

// Put together from the settings, not kept from the input, in the form --influx takes: path /, no
// precision. The port is written even when it was left to the default.
QString InfluxSettings::displayUrl() const
{
    QUrl url;
    url.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    if (isVersion2()) {
        query.addQueryItem(QStringLiteral("org"), organisation);
        query.addQueryItem(QStringLiteral("bucket"), bucket);
    } else {
        query.addQueryItem(QStringLiteral("db"), database);
    }
    url.setQuery(query);
    return url.toString();
}

ParsedInfluxSettings parseInfluxSettings(const InfluxSettingsInput &input)
{
    ParsedInfluxSettings result;
    // Warnings gathered before the failure stay in the result; only the settings are emptied.
    const auto fail = [&](const QString &message) {
        result.settings.reset();
        result.error = message;
        return result;
    };
    const auto badUrl = [&](const QString &why) {
        return fail(QStringLiteral("--influx: %1 %2; %3")
                        .arg(quoted(shownUrl(input.url)), why, QLatin1String(InfluxAllowed)));
    };

    // Strict, so that a malformed URL is refused rather than repaired into something other than
    // what was typed.
    const QUrl url(input.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return badUrl(QStringLiteral("is not an http:// or https:// URL"));
    InfluxSettings s;
    s.tls = scheme == QLatin1String("https");
    s.host = url.host();
    if (s.host.isEmpty())
        return badUrl(QStringLiteral("names no host"));
    // 8086 stands in for a missing port with https too, not 443. An explicit :0 comes through as 0
    // and is refused below.
    s.port = url.port(InfluxPort);
    if (s.port <= 0)
        return badUrl(QStringLiteral("has port 0"));
    // The token never goes on the command line, where others can read it.
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral("--influx: %1 has a user or password; allowed: none in the "
                                   "URL, the token in --influx-token-file FILE or "
                                   "TH5061E_INFLUX_TOKEN")
                        .arg(quoted(shownUrl(input.url))));
    if (url.hasFragment())
        return badUrl(QStringLiteral("has a fragment"));
    // writeUrl() sets a path of its own, so one given here would be lost without a word.
    const QString path = url.path();
    if (!path.isEmpty() && path != QLatin1String("/"))
        return badUrl(QStringLiteral("has the path %1, where only / is taken").arg(quoted(path)));

    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items) {
        QString *target = nullptr;
        if (key == QLatin1String("db"))
            target = &s.database;
        else if (key == QLatin1String("org"))
            target = &s.organisation;
        else if (key == QLatin1String("bucket"))
            target = &s.bucket;
        else
            return badUrl(QStringLiteral("has %1 in its query").arg(quoted(key)));
        // A filled target means the key came before. This holds because empty values are refused
        // just below: db=&db=x already stops at its first item.
        if (!target->isEmpty())
            return badUrl(QStringLiteral("has %1 twice").arg(quoted(key)));
        if (value.isEmpty())
            return badUrl(QStringLiteral("has an empty %1").arg(quoted(key)));
        *target = value;
    }
    const bool v1 = !s.database.isEmpty();
    const bool v2 = !s.organisation.isEmpty() || !s.bucket.isEmpty();
    if (v1 && v2)
        return badUrl(QStringLiteral("has both db and org/bucket"));
    if (!v1 && !v2)
        return badUrl(QStringLiteral("names no database"));
    // isVersion2() looks at the bucket alone, so an org without a bucket would pass for 1.x with
    // no database.
    if (v2 && (s.organisation.isEmpty() || s.bucket.isEmpty()))
        return badUrl(s.bucket.isEmpty() ? QStringLiteral("has org but no bucket")
                                         : QStringLiteral("has bucket but no org"));

    // The file goes before the environment: if it is named but gives no secret, parsing fails and
    // the environment's token is not tried.
    if (!input.tokenFile.isEmpty()) {
        const SecretFileResult file = readSecretFile(QStringLiteral("--influx-token-file"),
                                                     input.tokenFile, QStringLiteral("token"));
        if (!file.secret)
            return fail(file.error);
        result.warnings << file.warnings;
        s.token = *file.secret;
    } else if (input.environmentToken) {
        s.token = *input.environmentToken;
    }
    // 1.x may go without a token; InfluxSink::send() then leaves out the Authorization header.
    if (s.isVersion2() && s.token.isEmpty())
        return fail(QStringLiteral("--influx: %1 is InfluxDB 2.x, which takes a token; allowed: "
                                   "--influx-token-file FILE or TH5061E_INFLUX_TOKEN")
                        .arg(quoted(shownUrl(input.url))));

    if (!input.caFile.isEmpty()) {
        if (!s.tls)
            return fail(QStringLiteral("--influx-ca needs an https:// URL"));
        if (!QFileInfo(input.caFile).isFile() || !QFileInfo(input.caFile).isReadable())
            return fail(QStringLiteral("--influx-ca: cannot read %1").arg(quoted(input.caFile)));
        // One certificate that parses is enough. Only the path is kept, and InfluxSink::send()
        // loads the file again for each request, so it must stay in place during the run.
        if (QSslCertificate::fromPath(input.caFile).isEmpty())
            return fail(QStringLiteral("--influx-ca: %1 holds no PEM certificate; allowed: a "
                                       "file of PEM certificates")
                            .arg(quoted(input.caFile)));
        s.caFile = input.caFile;
    }
    result.settings = s;
    return result;
}
