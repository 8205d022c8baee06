/*
 * Checks parseInfluxSettings(), which turns a URL, a token from a file or the environment and a CA
 * file into settings or an error. Accepted input is judged by the two URLs the settings make:
 * writeUrl(), which requests go to, and displayUrl(), which is for people to read. Rejected input
 * must give no settings and a message that holds each expected fragment but not the secret. The
 * token file test writes real files, since their content and their permissions both decide the
 * outcome. Throughout, tokens and passwords must stay out of the texts made from the input.
 */
#include "logger/influxsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestInfluxSettings : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
    void tokenFile_data();
    void tokenFile();

private:
    // Gives the file's path, or an empty text when it could not be opened or written in full; the
    // caller must check for that.
    QString writeFile(const QString &name, const QByteArray &bytes, QFileDevice::Permissions mode);

    QTemporaryDir m_dir;
};

QString TestInfluxSettings::writeFile(const QString &name, const QByteArray &bytes,
                                      QFileDevice::Permissions mode)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // Rows write to the same name in the one folder, so what the row before left has to be
    // truncated.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    // Set explicitly, so the mode does not hang on the umask of whoever runs the test.
    QFile::setPermissions(path, mode);
    return path;
}

void TestInfluxSettings::accepted_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("environmentToken"); // "-": not set
    QTest::addColumn<QString>("writeUrl");
    QTest::addColumn<QString>("displayUrl");
    QTest::addColumn<QString>("token");

    // The path "/" becomes "/write" and the precision is added; the display form has neither.
    QTest::newRow("1.x") << "http://127.0.0.1:8086/?db=lab"
                         << "-"
                         << "http://127.0.0.1:8086/write?db=lab&precision=ms"
                         << "http://127.0.0.1:8086/?db=lab"
                         << "";
    // 8086 is filled in when the URL names no port, and the display form shows it too.
    QTest::newRow("1.x without slash, default port")
        << "http://influx.local?db=lab"
        << "-"
        << "http://influx.local:8086/write?db=lab&precision=ms"
        << "http://influx.local:8086/?db=lab"
        << "";
    // With a database the token is optional: the row above does without one, this one carries it
    // along.
    QTest::newRow("1.x with a token from the environment")
        << "https://db.example:443/?db=lab"
        << "env-token"
        << "https://db.example:443/write?db=lab&precision=ms"
        << "https://db.example:443/?db=lab"
        << "env-token";
    // The %26 has to stay encoded in both forms, or "&co" would read as a second query item. The
    // blank is %20 on the wire but a plain blank for display.
    QTest::newRow("database name encoded") << "http://h:8086/?db=my%20lab%26co"
                                           << "-"
                                           << "http://h:8086/write?db=my%20lab%26co&precision=ms"
                                           << "http://h:8086/?db=my lab%26co"
                                           << "";
    QTest::newRow("2.x") << "http://h:8086/?org=acme&bucket=th"
                         << "tok"
                         << "http://h:8086/api/v2/write?org=acme&bucket=th&precision=ms"
                         << "http://h:8086/?org=acme&bucket=th"
                         << "tok";
    // Organisation and bucket may come in either order; both URLs put the organisation first.
    QTest::newRow("2.x, bucket first")
        << "http://h:8086/?bucket=th&org=acme"
        << "tok"
        << "http://h:8086/api/v2/write?org=acme&bucket=th&precision=ms"
        << "http://h:8086/?org=acme&bucket=th"
        << "tok";
    QTest::newRow("IPv6") << "http://[::1]:9999/?db=x"
                          << "-"
                          << "http://[::1]:9999/write?db=x&precision=ms"
                          << "http://[::1]:9999/?db=x"
                          << "";
}

void TestInfluxSettings::accepted()
{
    QFETCH(QString, url);
    QFETCH(QString, environmentToken);
    QFETCH(QString, writeUrl);
    QFETCH(QString, displayUrl);
    QFETCH(QString, token);
    InfluxSettingsInput input;
    input.url = url;
    // Without this the input keeps its default, which stands for a variable that is not set.
    if (environmentToken != QLatin1String("-"))
        input.environmentToken = environmentToken;
    const ParsedInfluxSettings parsed = parseInfluxSettings(input);
    QVERIFY2(parsed.settings, qPrintable(parsed.error));
    // As it goes on the wire.
    QCOMPARE(QString::fromLatin1(parsed.settings->writeUrl().toEncoded()), writeUrl);
    QCOMPARE(parsed.settings->displayUrl(), displayUrl);
    QCOMPARE(parsed.settings->token, token);
    // The token "env-token" contains this word, so a display text that carried it would fail here.
    QVERIFY(!parsed.settings->displayUrl().contains(QLatin1String("token")));
    QVERIFY(parsed.warnings.isEmpty());
}

void TestInfluxSettings::rejected_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("caFile");
    // Each must be in the message.
    QTest::addColumn<QStringList>("fragments");
    // Must not be.
    QTest::addColumn<QString>("secret");

    // Shared by the rows whose URL has the wrong form: their messages must also show both forms
    // that are allowed.
    const QString forms = QStringLiteral("allowed: http://HOST:PORT/?db=NAME (InfluxDB 1.x) or "
                                         "http://HOST:PORT/?org=ORG&bucket=BUCKET (2.x)");
    QTest::newRow("mqtt scheme") << "mqtt://h/?db=x"
                                 << "" << QStringList{"--influx", "\"mqtt://h/?db=x\"", forms}
                                 << "";
    // The URL is quoted back in the message. Here it may be, as it holds no secret.
    QTest::newRow("no database") << "http://h:8086/"
                                 << ""
                                 << QStringList{"\"http://h:8086/\"", "names no database", forms}
                                 << "";
    QTest::newRow("write path") << "http://h:8086/write?db=x"
                                << "" << QStringList{"the path \"/write\"", forms} << "";
    QTest::newRow("empty db") << "http://h:8086/?db="
                              << "" << QStringList{"empty \"db\"", forms} << "";
    QTest::newRow("db twice") << "http://h:8086/?db=a&db=b"
                              << "" << QStringList{"\"db\" twice", forms} << "";
    // db selects 1.x and org with bucket 2.x; with all three the version would be undecided.
    QTest::newRow("both versions") << "http://h:8086/?db=a&org=o&bucket=b"
                                   << "" << QStringList{"both db and org/bucket", forms} << "";
    QTest::newRow("org without bucket") << "http://h:8086/?org=o"
                                        << "" << QStringList{"org but no bucket", forms} << "";
    QTest::newRow("bucket without org") << "http://h:8086/?bucket=b"
                                        << "" << QStringList{"bucket but no org", forms} << "";
    // rejected() sets neither a token file nor an environment token, so this URL, well formed in
    // itself, fails for want of a token.
    QTest::newRow("2.x without a token") << "http://h:8086/?org=o&bucket=b"
                                         << "" << QStringList{"2.x", "--influx-token-file"} << "";
    QTest::newRow("port 0") << "http://h:0/?db=x"
                            << "" << QStringList{"port 0", forms} << "";
    QTest::newRow("no host") << "http:///?db=x"
                             << "" << QStringList{"names no host"} << "";
    QTest::newRow("fragment") << "http://h/?db=x#y"
                              << "" << QStringList{"fragment"} << "";
    // The message has to point to the two places where a token may come from, without repeating
    // the password.
    QTest::newRow("password in the URL")
        << "http://bob:hunter2@h:8086/?db=x"
        << "" << QStringList{"user or password", "--influx-token-file", "TH5061E_INFLUX_TOKEN"}
        << "hunter2";
    // The URL is quoted with the value masked as ***, so the message still shows which item is
    // meant.
    QTest::newRow("token in the query")
        << "http://h:8086/?db=x&token=hunter2"
        << "" << QStringList{"\"token\" in its query", "token=***", forms} << "hunter2";
    // Refused for the scheme, before it matters what the file holds: a CA certificate has no use
    // without TLS.
    QTest::newRow("ca without https")
        << "http://h:8086/?db=x"
        << "/etc/hostname" << QStringList{"--influx-ca needs an https:// URL"} << "";
    QTest::newRow("ca missing") << "https://h:8086/?db=x"
                                << "/nonexistent/ca.pem"
                                << QStringList{"--influx-ca", "\"/nonexistent/ca.pem\""} << "";
    // The file must exist on the machine and hold no certificate, so this gets past the case of
    // the row above and fails on the content.
    QTest::newRow("ca not PEM") << "https://h:8086/?db=x"
                                << "/etc/hostname"
                                << QStringList{"--influx-ca", "no PEM certificate"} << "";
}

void TestInfluxSettings::rejected()
{
    QFETCH(QString, url);
    QFETCH(QString, caFile);
    QFETCH(QStringList, fragments);
    QFETCH(QString, secret);
    InfluxSettingsInput input;
    input.url = url;
    input.caFile = caFile;
    const ParsedInfluxSettings parsed = parseInfluxSettings(input);
    QVERIFY(!parsed.settings);
    for (const QString &fragment : fragments)
        QVERIFY2(parsed.error.contains(fragment), qPrintable(parsed.error));
    // Skipped for rows without a secret, since every text contains the empty one.
    if (!secret.isEmpty())
        QVERIFY2(!parsed.error.contains(secret), qPrintable(parsed.error));
}

void TestInfluxSettings::tokenFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readableByOthers");
    QTest::addColumn<QString>("token");   // empty: refused
    QTest::addColumn<QString>("message"); // the error or the warning, %1 the file; empty: none

    // Only the first line counts, and its CR goes as well as its LF: "tok-1\r\nignored\n" gives
    // "tok-1".
    QTest::newRow("first line") << QByteArray("tok-1\r\nignored\n") << false << "tok-1"
                                << "";
    // Accepted all the same: loose permissions bring a warning, not an error.
    QTest::newRow("readable by others")
        << QByteArray("tok-2\n") << true << "tok-2"
        << "--influx-token-file: \"%1\" can be read by other users; make it private";
    QTest::newRow("empty") << QByteArray() << false << ""
                           << "--influx-token-file: \"%1\" is empty; allowed: a file with the "
                              "token on its first line";
    // The token on the second line is not looked for, and the message differs from the one for a
    // file of no bytes.
    QTest::newRow("empty first line") << QByteArray("\ntok\n") << false << ""
                                      << "--influx-token-file: \"%1\" has an empty first line";
}

void TestInfluxSettings::tokenFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readableByOthers);
    QFETCH(QString, token);
    QFETCH(QString, message);
    QVERIFY(m_dir.isValid());
    // The private mode, which must bring no warning; reading by group and others is added only for
    // the row that expects one.
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (readableByOthers)
        mode |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    InfluxSettingsInput input;
    // A 2.x URL, which cannot do without a token, so the outcome rests on where the token comes
    // from.
    input.url = QStringLiteral("http://h:8086/?org=o&bucket=b");
    input.tokenFile = writeFile(QStringLiteral("token"), content, mode);
    QVERIFY(!input.tokenFile.isEmpty());
    // The file wins over the environment.
    input.environmentToken = QStringLiteral("from-env");
    const ParsedInfluxSettings parsed = parseInfluxSettings(input);
    if (token.isEmpty()) {
        // A token from the environment is set here too: a file that gives none is an error, not a
        // reason to fall back to the environment.
        QVERIFY(!parsed.settings);
        QVERIFY2(parsed.error.contains(message.arg(input.tokenFile)), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.settings, qPrintable(parsed.error));
    QCOMPARE(parsed.settings->token, token);
    if (message.isEmpty()) {
        QVERIFY(parsed.warnings.isEmpty());
    } else {
        // Exactly one warning, and it names the file by its path.
        QCOMPARE(parsed.warnings.size(), 1);
        QVERIFY2(parsed.warnings.constFirst().contains(message.arg(input.tokenFile)),
                 qPrintable(parsed.warnings.constFirst()));
    }
    // The token is in no text made of the settings.
    QVERIFY(!parsed.settings->displayUrl().contains(token));
    // The write URL is checked as well as the display one, as the token must not travel in the
    // query.
    QVERIFY(!parsed.settings->writeUrl().toString().contains(token));
}

QTEST_GUILESS_MAIN(TestInfluxSettings)
#include "tst_influxsettings.moc"
