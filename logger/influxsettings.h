#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Where th5061e-log writes its readings as line protocol, from --influx
// http(s)://HOST[:PORT]/?db=NAME (InfluxDB 1.x) or ?org=O&bucket=B (2.x)
// and the options beside it.
struct InfluxSettings
{
    bool tls = false;
    QString host;
    int port = 8086;
    // 1.x: the database; 2.x: the organisation and the bucket.
    QString database;
    QString organisation;
    QString bucket;
    // Sent as "Authorization: Token ..."; never shown, in messages, the
    // record, the summary or a file name.
    QString token;
    // https: the CA certificates to trust; empty: the system's.
    QString caFile;

    bool isVersion2() const { return !bucket.isEmpty(); }
    // Where the lines are posted, with precision=ms.
    QUrl writeUrl() const;
    // The URL as given in its parts, without the token (which is never in it).
    QString displayUrl() const;
};

struct InfluxSettingsInput
{
    QString url;
    QString tokenFile;
    // TH5061E_INFLUX_TOKEN, when set.
    std::optional<QString> environmentToken;
    QString caFile;
};

struct ParsedInfluxSettings
{
    std::optional<InfluxSettings> settings;
    // Names the option, the value and the allowed forms.
    QString error;
    QStringList warnings;
};

ParsedInfluxSettings parseInfluxSettings(const InfluxSettingsInput &input);
