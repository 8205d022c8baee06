#pragma once

#include "serial/commport.h"

#include <QString>

// Calls one of the integer setters by its property name, so a table row can
// name the call it makes.
inline bool callIntSetter(CommPort &port, const QString &name, int value)
{
    if (name == QLatin1String("CommPort"))
        return port.setCommPort(value);
    if (name == QLatin1String("InputMode"))
        return port.setInputMode(value);
    if (name == QLatin1String("InputLen"))
        return port.setInputLen(value);
    if (name == QLatin1String("InBufferCount"))
        return port.setInBufferCount(value);
    if (name == QLatin1String("OutBufferCount"))
        return port.setOutBufferCount(value);
    if (name == QLatin1String("SThreshold"))
        return port.setSThreshold(value);
    if (name == QLatin1String("RThreshold"))
        return port.setRThreshold(value);
    qFatal("no integer setter named %s", qPrintable(name));
    return false;
}
