#include "logger/secretfile.h"
#include "common/programmessage.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A secret file holds one line; anything much longer is not one.
constexpr qint64 MaxSecretFileBytes = 4096;

} // namespace

SecretFileResult readSecretFile(const QString &option, const QString &path, const QString &what)
{
    SecretFileResult result;
    const QString allowed =
        QStringLiteral("allowed: a file with the %1 on its first line").arg(what);
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        result.error =
            QStringLiteral("%1: %2 is a folder; allowed: a file").arg(option, quoted(path));
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("%1: cannot read %2 (%3)").arg(option, quoted(path), file.errorString());
        return result;
    }
    const QByteArray bytes = file.read(MaxSecretFileBytes + 1);
    if (bytes.size() > MaxSecretFileBytes) {
        result.error = QStringLiteral("%1: %2 is longer than %3 bytes; %4")
                           .arg(option, quoted(path))
                           .arg(MaxSecretFileBytes)
                           .arg(allowed);
        return result;
    }
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    // An empty file is a secret that was never put in place (a touch, a
    // failed copy), not an empty secret.
    if (line.isEmpty()) {
        result.error = QStringLiteral("%1: %2 %3; %4")
                           .arg(option, quoted(path),
                                bytes.isEmpty() ? QStringLiteral("is empty")
                                                : QStringLiteral("has an empty first line"),
                                allowed);
        return result;
    }
#ifdef Q_OS_UNIX
    // The group may be the service's own; others never need the secret.
    if (file.permissions() & QFileDevice::ReadOther)
        result.warnings << QStringLiteral("%1: %2 can be read by other users; make it private: "
                                          "chmod 600 %2")
                               .arg(option, quoted(path));
#endif
    result.secret = QString::fromUtf8(line);
    return result;
}
