#pragma once

#include "logger/mqttsettings.h"
#include "readings/reading.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// One message to the broker; all of the logger's go with QoS 1.
struct MqttMessage
{
    QByteArray topic;
    QByteArray payload;
    bool retain = true;
};

// A reading as JSON for PREFIX/<address>/state, numbers as JSON numbers:
//   {"humidity_rh":60,"response_ms":11.13,"status":"ok","temperature_c":23.45,
//    "time":"2026-12-31T09:48:45.542+01:00"}
// A failed reading has its status (and an invalid one its sound value) but
// no response time: response times are those of ok readings only.
MqttMessage stateMessage(const MqttSettings &settings, const Reading &reading);

// PREFIX/availability: "online", or "offline" (also the last will).
MqttMessage availabilityMessage(const MqttSettings &settings, bool online);

// Home Assistant discovery: the temperature and humidity sensors of one
// address, under homeassistant/sensor/th5061e_<address>_<quantity>/config.
std::vector<MqttMessage> discoveryMessages(const MqttSettings &settings, quint8 address);
