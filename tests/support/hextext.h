#pragma once

#include <QByteArray>
#include <QString>

// Expected trace texts, built with Qt's own hex conversion rather than the
// tool's renderers.
namespace testsupport {

// A sent frame: every byte followed by a blank.
inline QString sentText(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QString() : QString::fromLatin1(bytes.toHex(' ').toUpper()) + ' ';
}

// A received burst: every byte preceded by a blank.
inline QString receivedText(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QString() : ' ' + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace testsupport
