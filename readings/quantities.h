#pragma once

#include <QString>
#include <QtGlobal>

#include <iterator>
#include <optional>

// The instrument's quantities in one table: what each is called, where it is
// written and how its value comes about. The request's register count, the
// decoding, the record's columns, the trend's curves and the MQTT state and
// discovery all walk this table.
namespace readings {

// In the table's order.
enum class Quantity
{
    Temperature,
    Humidity,
    DewPoint,
    AbsoluteHumidity
};

// A derived quantity from the corrected temperature (°C) and relative
// humidity (%RH); empty where its formula does not hold.
using DerivedValue = std::optional<double> (*)(double temperatureC, double humidityRh);

// Magnus form with Sonntag's constants (6.112 hPa, 17.62, 243.12 °C) over
// water; empty outside -45 to 60 °C or for a humidity outside (0, 100].
std::optional<double> dewPointC(double temperatureC, double humidityRh);
// 216.7 * e / (273.15 + T), e the vapour pressure in hPa from the same
// Magnus form; empty where the dew point is.
std::optional<double> absoluteHumidityGm3(double temperatureC, double humidityRh);

struct QuantityRow
{
    Quantity id;
    const char *name;   // English, as Home Assistant shows it
    const char *label;  // the trend window's, translated in the "Quantity" context
    const char *unit;   // UTF-8
    const char *column; // the record's
    const char *mqttKey;
    // Home Assistant's sensor: its id in the topic, device class (nullptr
    // when none fits) and unit.
    const char *sensorId;
    const char *deviceClass;
    const char *sensorUnit;
    // The exporter's gauge, after th5061e_ (Prometheus names: base unit,
    // spelt out), and its help text.
    const char *metricName;
    const char *metricHelp;
    // The window's value box its register is written to (0 temperature, 1
    // humidity), the stored program's way of telling them apart; -1 when
    // derived. Its register is the read's box-th, counted from the first.
    int box;
    // Derived: how it is computed; nullptr when it is a register.
    DerivedValue derive;
};

inline constexpr QuantityRow Quantities[] = {
    {Quantity::Temperature, "Temperature", QT_TRANSLATE_NOOP("Quantity", "温度"), "°C",
     "temperature_c", "temperature_c", "temperature", "temperature", "°C", "temperature_celsius",
     "Temperature of the last good reading", 0, nullptr},
    {Quantity::Humidity, "Humidity", QT_TRANSLATE_NOOP("Quantity", "湿度"), "%RH", "humidity_rh",
     "humidity_rh", "humidity", "humidity", "%", "relative_humidity_percent",
     "Relative humidity of the last good reading", 1, nullptr},
    {Quantity::DewPoint, "Dew point", QT_TRANSLATE_NOOP("Quantity", "露点"), "°C", "dew_point_c",
     "dew_point_c", "dew_point", "temperature", "°C", "dew_point_celsius",
     "Dew point from the last good reading", -1, &dewPointC},
    {Quantity::AbsoluteHumidity, "Absolute humidity", QT_TRANSLATE_NOOP("Quantity", "绝对湿度"),
     "g/m³", "absolute_humidity_gm3", "absolute_humidity_gm3", "absolute_humidity", nullptr, "g/m³",
     "absolute_humidity_grams_per_cubic_meter", "Absolute humidity from the last good reading", -1,
     &absoluteHumidityGm3},
};

inline constexpr int QuantityCount = int(std::size(Quantities));

constexpr bool inTableOrder()
{
    for (int i = 0; i < QuantityCount; ++i) {
        if (int(Quantities[i].id) != i)
            return false;
    }
    return true;
}
static_assert(inTableOrder(), "the table's rows follow the order of Quantity");

constexpr int measuredRegisterCount()
{
    int count = 0;
    for (const QuantityRow &row : Quantities) {
        if (row.box + 1 > count)
            count = row.box + 1;
    }
    return count;
}
// Registers a measurement read asks for: one for each measured quantity.
inline constexpr int MeasuredRegisters = measuredRegisterCount();

constexpr const QuantityRow &quantityRow(Quantity q)
{
    return Quantities[int(q)];
}

constexpr bool isDerived(Quantity q)
{
    return quantityRow(q).derive != nullptr;
}

// The label in the running program's language; with the unit in brackets
// when asked for, e.g. "露点 (°C)".
QString quantityLabel(Quantity q, bool withUnit = false);
QString quantityUnit(Quantity q);

} // namespace readings
