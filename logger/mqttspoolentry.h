#pragma once

#include "logger/mqttpayload.h"

#include <QByteArray>

#include <optional>

// An MQTT message as the spool keeps it: its topic, retain flag and payload,
// so that a reading spooled before a restart goes out as it would have. The
// payload carries the reading's own time and address, by which a consumer
// tells a second delivery (across a kill) from a new reading. Laid out as a
// format byte (1), a flags byte (bit 0: retained), the topic's length (u16,
// little-endian), the topic, then the payload.
namespace mqttspoolentry {

QByteArray encode(const MqttMessage &message);
// Empty for bytes that are no message of this format.
std::optional<MqttMessage> decode(const QByteArray &bytes);

} // namespace mqttspoolentry
