/*
 * Builds throwaway TLS key and certificate files by running the openssl program in a temporary
 * folder. make() runs the steps in order and stops at the first failure, whose text is kept for
 * lastError(). The folder goes when the object is destroyed, so it must outlive each use of a
 * filePath() result.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// Certificates for the TLS tests, made with openssl in a scratch folder: a
// CA (ca.pem), a server's certificate for 127.0.0.1 signed by it
// (NAME.pem, NAME.key) and a CA that signed nothing (other.pem).
class TestPki
{
public:
    // Empty when openssl is not on the PATH.
    static QString openssl() { return QStandardPaths::findExecutable(QStringLiteral("openssl")); }

    // Makes them all; false with the failing step in lastError().
    bool make(const QString &serverName, int timeoutMs)
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        // The name must not be "ca" or "other", or the server's files would share names with those
        // of the two CAs.
        const QString key = serverName + QStringLiteral(".key");
        const QString csr = serverName + QStringLiteral(".csr");
        const QString pem = serverName + QStringLiteral(".pem");
        // -nodes leaves the keys unencrypted, so openssl asks for no passphrase.
        if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                  "ca.pem", "-days", "2", "-subj", "/CN=th5061e test CA"},
                 timeoutMs) ||
            !run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                  "/CN=127.0.0.1"},
                 timeoutMs))
            return false;
        // The address goes into subjectAltName through a file handed to the signing step, which
        // gives the certificate its extensions.
        QFile ext(filePath(QStringLiteral("ext.cnf")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
            return fail(QStringLiteral("cannot write ") + ext.fileName());
        // Closing flushes the buffered line to disk before openssl reads it.
        ext.close();
        return run({"x509", "-req", "-in", csr, "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", "ext.cnf"},
                   timeoutMs) &&
               run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out",
                    "other.pem", "-days", "2", "-subj", "/CN=another CA"},
                   timeoutMs);
    }

    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString lastError() const { return m_error; }

private:
    // The timeout applies to each step, so the four in make() may together take four times as
    // long.
    bool run(const QStringList &arguments, int timeoutMs)
    {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        // Merged so that openssl's complaints on standard error reach the message below.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(openssl(), arguments);
        if (p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit &&
            p.exitCode() == 0)
            return true;
        return fail(
            QStringLiteral("openssl %1: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll())));
    }
    bool fail(const QString &message)
    {
        // Stays set until another failure replaces it; success does not clear it.
        m_error = message;
        return false;
    }

    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace testsupport
