#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where th5061e-log publishes its readings: the broker, the credentials and
// the topic prefix from --mqtt mqtt[s]://[user[:password]@]HOST[:PORT]/PREFIX
// and the options beside it.
struct MqttSettings
{
    bool tls = false;
    QString host;
    int port = 1883;
    QString user;
    // Never shown: not in messages, records or the summary.
    QString password;
    bool hasPassword = false;
    // Topic levels without a leading or trailing slash, e.g. lab/th5061e.
    QString prefix;
    // mqtts: the CA certificates to trust; empty: the system's.
    QString caFile;
    bool haDiscovery = false;
    // Home Assistant's discovery prefix, its default unless set otherwise.
    QString discoveryPrefix = QStringLiteral("homeassistant");
    // The names of the --alarm rules: a topic and a binary sensor each.
    QStringList alarmRules;

    // The URL with the password as ***, for messages and the record.
    QString displayUrl() const;
    QString availabilityTopic() const;
    QString stateTopic(int address) const;
    // PREFIX/<address>/alarm/<rule>: ON or OFF.
    QString alarmTopic(int address, const QString &rule) const;
    // Where Home Assistant says "online" when it starts: <discovery prefix>/status.
    QString discoveryStatusTopic() const;
};

struct MqttSettingsInput
{
    QString url;
    QString caFile;
    QString passwordFile;
    // TH5061E_MQTT_PASSWORD, when set.
    std::optional<QString> environmentPassword;
    bool haDiscovery = false;
    // --ha-prefix, when given.
    std::optional<QString> discoveryPrefix;
};

struct ParsedMqttSettings
{
    std::optional<MqttSettings> settings;
    // Names the option and the value (with any password as ***).
    QString error;
    // For standard error, e.g. that a password in the URL is visible to others.
    QStringList warnings;
};

ParsedMqttSettings parseMqttSettings(const MqttSettingsInput &input);

// A URL with any password replaced by ***, even one that does not parse.
QString redactedUrl(const QString &url);
