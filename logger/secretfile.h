#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A password or token kept in a file of its own, so that it never shows in
// the process list: the first line of the file. Shared by the options that
// take one (--mqtt-password-file, --influx-token-file).
struct SecretFileResult
{
    std::optional<QString> secret;
    // Names the option and the file, and what is allowed.
    QString error;
    // For standard error, e.g. that other users can read the file.
    QStringList warnings;
};

// option: as the messages name it, e.g. "--mqtt-password-file"; what: the
// secret's name in them ("password", "token").
SecretFileResult readSecretFile(const QString &option, const QString &path, const QString &what);
