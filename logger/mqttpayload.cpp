#include "logger/mqttpayload.h"

#include "logger/logoptions.h"
#include "readings/quantities.h"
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

// The device an address's entities belong to, and the program behind them.
void addDevice(QJsonObject *config, quint8 address)
{
    const QString device = QStringLiteral("th5061e_%1").arg(address);
    // The instrument's own firmware version cannot be read over the line, so
    // the device carries the version of the program that speaks for it.
    config->insert(QStringLiteral("device"),
                   QJsonObject{{QStringLiteral("identifiers"), QJsonArray{device}},
                               {QStringLiteral("name"), QStringLiteral("TH5061E %1").arg(address)},
                               {QStringLiteral("model"), QStringLiteral("TH5061E")},
                               {QStringLiteral("sw_version"), loggerVersion()}});
    // No support_url: the project has no web address of its own yet, and
    // Home Assistant takes only http(s) ones.
    config->insert(QStringLiteral("origin"),
                   QJsonObject{{QStringLiteral("name"), loggerProgram()},
                               {QStringLiteral("sw_version"), loggerVersion()}});
}

// One sensor of the device; empty fields are left out.
struct Entity
{
    const char *id;   // in the topic and the unique_id
    const char *name; // as Home Assistant shows it after the device's name
    const char *key;  // in the state JSON
    const char *deviceClass;
    const char *unit;
    bool measurement; // a number Home Assistant keeps statistics of
    bool diagnostic;  // about the line rather than the room
};

Entity entityOf(const readings::QuantityRow &row)
{
    return {row.sensorId,   row.name, row.mqttKey, row.deviceClass ? row.deviceClass : "",
            row.sensorUnit, true,     false};
}

// A sensor for each measured quantity of the table, those about the line,
// then the derived quantities (in the order they came).
std::vector<Entity> entities()
{
    std::vector<Entity> list;
    for (const readings::QuantityRow &row : readings::Quantities) {
        if (!row.derive)
            list.push_back(entityOf(row));
    }
    list.push_back({"status", "Status", "status", "", "", false, true});
    list.push_back({"response_time", "Response time", "response_ms", "duration", "ms", true, true});
    for (const readings::QuantityRow &row : readings::Quantities) {
        if (row.derive)
            list.push_back(entityOf(row));
    }
    return list;
}

QJsonObject sensorConfig(const MqttSettings &settings, quint8 address, const Entity &entity)
{
    const QString device = QStringLiteral("th5061e_%1").arg(address);
    QJsonObject config;
    config.insert(QStringLiteral("name"), QString::fromUtf8(entity.name));
    config.insert(QStringLiteral("unique_id"),
                  device + QLatin1Char('_') + QLatin1String(entity.id));
    if (*entity.deviceClass)
        config.insert(QStringLiteral("device_class"), QLatin1String(entity.deviceClass));
    if (entity.measurement)
        config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    if (*entity.unit)
        config.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(entity.unit));
    if (entity.diagnostic)
        config.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
    config.insert(QStringLiteral("state_topic"), settings.stateTopic(address));
    // A failed reading has no value: None makes the sensor unknown, where a
    // missing key would only log a template warning.
    config.insert(QStringLiteral("value_template"),
                  QStringLiteral("{{ value_json.%1 if value_json.%1 is defined else None }}")
                      .arg(QLatin1String(entity.key)));
    config.insert(QStringLiteral("availability_topic"), settings.availabilityTopic());
    addDevice(&config, address);
    return config;
}

MqttMessage message(const QString &topic, const QJsonObject &object)
{
    return {topic.toUtf8(), QJsonDocument(object).toJson(QJsonDocument::Compact), true};
}

} // namespace

MqttMessage stateMessage(const MqttSettings &settings, const readings::Reading &reading)
{
    QJsonObject state;
    state.insert(QStringLiteral("time"), readings::isoLocalTime(reading.time));
    state.insert(QStringLiteral("status"),
                 readings::statusWord(reading.status, reading.exceptionCode));
    // The numbers the record shows: its texts' values, so both round alike.
    for (const readings::QuantityRow &row : readings::Quantities) {
        if (const std::optional<double> number = readings::recordedValue(reading, row.id))
            state.insert(QLatin1String(row.mqttKey), *number);
    }
    // As in the summary: a failed reading's bytes are no answer's time.
    if (reading.responseMs && reading.status == readings::TransactionStatus::Ok)
        state.insert(QStringLiteral("response_ms"), hundredths(*reading.responseMs));
    return message(settings.stateTopic(reading.address), state);
}

MqttMessage availabilityMessage(const MqttSettings &settings, bool online)
{
    return {settings.availabilityTopic().toUtf8(), online ? "online" : "offline", true};
}

std::vector<MqttMessage> discoveryMessages(const MqttSettings &settings, quint8 address)
{
    std::vector<MqttMessage> messages;
    for (const Entity &entity : entities()) {
        const QString topic = QStringLiteral("%1/sensor/th5061e_%2_%3/config")
                                  .arg(settings.discoveryPrefix)
                                  .arg(address)
                                  .arg(QLatin1String(entity.id));
        messages.push_back(message(topic, sensorConfig(settings, address, entity)));
    }
    // A problem sensor per alarm rule, on the same device.
    for (const QString &rule : settings.alarmRules) {
        const QString id = QStringLiteral("th5061e_%1_%2").arg(address).arg(rule);
        QJsonObject config;
        config.insert(QStringLiteral("name"), QStringLiteral("Alarm %1").arg(rule));
        config.insert(QStringLiteral("unique_id"), id);
        config.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
        config.insert(QStringLiteral("state_topic"), settings.alarmTopic(address, rule));
        config.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        config.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
        config.insert(QStringLiteral("availability_topic"), settings.availabilityTopic());
        addDevice(&config, address);
        messages.push_back(
            message(QStringLiteral("%1/binary_sensor/%2/config").arg(settings.discoveryPrefix, id),
                    config));
    }
    return messages;
}

MqttMessage alarmMessage(const MqttSettings &settings, quint8 address, const QString &rule,
                         bool raised)
{
    return {settings.alarmTopic(address, rule).toUtf8(), raised ? "ON" : "OFF", true};
}

bool answeredAtAddress(const readings::Reading &reading)
{
    switch (reading.status) {
    case readings::TransactionStatus::Ok:
    case readings::TransactionStatus::Invalid:
    case readings::TransactionStatus::Exception:
        return true;
    default:
        return false;
    }
}
