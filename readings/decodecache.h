#pragma once

#include "readings/reading.h"
#include "readings/replydecoder.h"

namespace readings {

// The values the boxes' texts decode to, read again only when a text has
// changed: a window that decodes every reply with its boxes as they are
// need not read the same numbers from the same texts ten times a second.
class DecodeCache
{
public:
    // The values of settings' texts; exactly decodeValuesFor(settings).
    const DecodeValues &valuesFor(const DecodeSettings &settings);

private:
    bool m_valid = false;
    DecodeSettings m_settings;
    DecodeValues m_values;
};

} // namespace readings
