/*
 * Computes the derived quantities and looks up labels and units in the table. Both formulas test
 * magnusHolds() first and share gamma(), so they are empty for the same inputs, and their results
 * depend on nothing but their arguments.
 */
#include "readings/quantities.h"

#include <QCoreApplication>

#include <cmath>

namespace readings {
namespace {

constexpr double MagnusE0 = 6.112; // hPa
constexpr double MagnusB = 17.62;
constexpr double MagnusC = 243.12; // °C

bool magnusHolds(double temperatureC, double humidityRh)
{
    // Humidity has to be above 0 for the logarithm, and the temperature range keeps MagnusC +
    // temperatureC well above zero.
    return std::isfinite(temperatureC) && std::isfinite(humidityRh) && temperatureC >= -45.0 &&
           temperatureC <= 60.0 && humidityRh > 0.0 && humidityRh <= 100.0;
}

// ln(e / E0): the Magnus exponent with the humidity's share.
double gamma(double temperatureC, double humidityRh)
{
    return std::log(humidityRh / 100.0) + MagnusB * temperatureC / (MagnusC + temperatureC);
}

} // namespace

std::optional<double> dewPointC(double temperatureC, double humidityRh)
{
    if (!magnusHolds(temperatureC, humidityRh))
        return std::nullopt;
    const double g = gamma(temperatureC, humidityRh);
    // Solves g = B * T / (C + T) for T. At 100 % the logarithm in g is 0, so the dew point is the
    // temperature itself.
    return MagnusC * g / (MagnusB - g);
}

std::optional<double> absoluteHumidityGm3(double temperatureC, double humidityRh)
{
    if (!magnusHolds(temperatureC, humidityRh))
        return std::nullopt;
    const double vapourHpa = MagnusE0 * std::exp(gamma(temperatureC, humidityRh));
    return 216.7 * vapourHpa / (273.15 + temperatureC);
}

QString quantityLabel(Quantity q, bool withUnit)
{
    // Translated on every call, so the label follows a change of the installed translator.
    const QString label = QCoreApplication::translate("Quantity", quantityRow(q).label);
    return withUnit ? QStringLiteral("%1 (%2)").arg(label, quantityUnit(q)) : label;
}

QString quantityUnit(Quantity q)
{
    return QString::fromUtf8(quantityRow(q).unit);
}

} // namespace readings
