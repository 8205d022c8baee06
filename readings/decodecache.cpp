#include "readings/decodecache.h"

namespace readings {

const DecodeValues &DecodeCache::valuesFor(const DecodeSettings &settings)
{
    // Comparing three short texts costs far less than reading numbers from
    // them; the same texts always give the same values.
    if (m_valid && settings.startText == m_settings.startText &&
        settings.temperatureOffset == m_settings.temperatureOffset &&
        settings.humidityOffset == m_settings.humidityOffset)
        return m_values;
    m_settings = settings;
    m_values = decodeValuesFor(settings);
    m_valid = true;
    return m_values;
}

} // namespace readings
