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
MqttMessage stateMessage(const MqttSettings &settings, const readings::Reading &reading);

// PREFIX/availability: "online", or "offline" (also the last will).
MqttMessage availabilityMessage(const MqttSettings &settings, bool online);

// Home Assistant discovery for one address: a device "TH5061E <address>"
// with the sensors Temperature, Humidity, Status and Response time, under
// <discovery prefix>/sensor/th5061e_<address>_<entity>/config. Names leave
// the device's name out, as Home Assistant puts it in front of them. Each
// alarm rule adds a binary_sensor (device_class problem) under
// <discovery prefix>/binary_sensor/th5061e_<address>_<rule>/config.
std::vector<MqttMessage> discoveryMessages(const MqttSettings &settings, quint8 address);

// An alarm's state for PREFIX/<address>/alarm/<rule>: "ON" or "OFF", retained.
MqttMessage alarmMessage(const MqttSettings &settings, quint8 address, const QString &rule,
                         bool raised);

// Whether the reading shows an instrument at its address: a sound reply
// came from it (also an exception or an out-of-range value). Discovery is
// sent only for such addresses, so a gap in the list makes no sensors.
bool answeredAtAddress(const readings::Reading &reading);
