#include "logger/mqttpayload.h"

#include "common/numberreading.h"
#include "readings/timetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Two decimals, as the record shows a response time.
double hundredths(double value)
{
    return std::round(value * 100.0) / 100.0;
}

QJsonObject sensorConfig(const MqttSettings &settings, quint8 address, const QString &quantity,
                         const QString &deviceClass, const QString &unit, const QString &key)
{
    const QString device = QStringLiteral("th5061e_%1").arg(address);
    const QString deviceName = QStringLiteral("TH5061E %1").arg(address);
    QJsonObject config;
    config.insert(QStringLiteral("name"), deviceName + QLatin1Char(' ') + quantity);
    config.insert(QStringLiteral("unique_id"), device + QLatin1Char('_') + quantity);
    config.insert(QStringLiteral("device_class"), deviceClass);
    config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    config.insert(QStringLiteral("unit_of_measurement"), unit);
    config.insert(QStringLiteral("state_topic"), settings.stateTopic(address));
    // A failed reading has no value: None makes the sensor unknown, where a
    // missing key would only log a template warning.
    config.insert(
        QStringLiteral("value_template"),
        QStringLiteral("{{ value_json.%1 if value_json.%1 is defined else None }}").arg(key));
    config.insert(QStringLiteral("availability_topic"), settings.availabilityTopic());
    config.insert(QStringLiteral("device"),
                  QJsonObject{{QStringLiteral("identifiers"), QJsonArray{device}},
                              {QStringLiteral("name"), deviceName},
                              {QStringLiteral("model"), QStringLiteral("TH5061E")}});
    return config;
}

MqttMessage message(const QString &topic, const QJsonObject &object)
{
    return {topic.toUtf8(), QJsonDocument(object).toJson(QJsonDocument::Compact), true};
}

} // namespace

MqttMessage stateMessage(const MqttSettings &settings, const Reading &reading)
{
    QJsonObject state;
    state.insert(QStringLiteral("time"), isoLocalTime(reading.time));
    state.insert(QStringLiteral("status"), statusWord(reading.status, reading.exceptionCode));
    const auto value = [&state](const char *key, const std::optional<QString> &text) {
        if (!text)
            return;
        if (const std::optional<double> number = numbers::readDouble(*text))
            state.insert(QLatin1String(key), *number);
    };
    value("temperature_c", reading.temperature);
    value("humidity_rh", reading.humidity);
    // As in the summary: a failed reading's bytes are no answer's time.
    if (reading.responseMs && reading.status == TransactionStatus::Ok)
        state.insert(QStringLiteral("response_ms"), hundredths(*reading.responseMs));
    return message(settings.stateTopic(reading.address), state);
}

MqttMessage availabilityMessage(const MqttSettings &settings, bool online)
{
    return {settings.availabilityTopic().toUtf8(), online ? "online" : "offline", true};
}

std::vector<MqttMessage> discoveryMessages(const MqttSettings &settings, quint8 address)
{
    const QString topic = QStringLiteral("homeassistant/sensor/th5061e_%1_%2/config");
    return {
        message(topic.arg(address).arg(QStringLiteral("temperature")),
                sensorConfig(settings, address, QStringLiteral("temperature"),
                             QStringLiteral("temperature"), QStringLiteral("°C"),
                             QStringLiteral("temperature_c"))),
        message(topic.arg(address).arg(QStringLiteral("humidity")),
                sensorConfig(settings, address, QStringLiteral("humidity"),
                             QStringLiteral("humidity"), QStringLiteral("%"),
                             QStringLiteral("humidity_rh"))),
    };
}
