/*
 * Runs parseMqttSettings() over tables of inputs and checks the settings, warnings or error that
 * come back. Each _data function fills a table, and Qt Test then calls the test of the same name
 * once per row, which builds an MqttSettingsInput, parses it and compares. Password and CA files
 * go to one temporary directory shared by the rows, so a row overwrites what an earlier one left
 * under the same name. The tests also check that passwords from the tables don't show up in
 * messages.
 */
#include "logger/mqttsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test finds the private slots through the meta-object and runs them as tests, except
// initTestCase() and the _data slots, which it calls as set-up.
class TestMqttSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
    void discoveryPrefix_data();
    void discoveryPrefix();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
};

namespace {

// A file mode such as 0640 as Qt's flags.
QFileDevice::Permissions permissions(int mode)
{
    QFileDevice::Permissions flags;
    // Each octal bit is tested on its own, so 0640 gives ReadOwner, WriteOwner and ReadGroup. Bits
    // outside these nine are dropped.
    const std::pair<int, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner},  {0200, QFileDevice::WriteOwner},
        {0100, QFileDevice::ExeOwner},   {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},  {0002, QFileDevice::WriteOther},
        {0001, QFileDevice::ExeOther}};
    for (const auto &[bit, flag] : bits) {
        if (mode & bit)
            flags |= flag;
    }
    return flags;
}

} // namespace

// Returns the full path, or a null string if the file can't be opened or fully written. Empty
// bytes are fine: write() returns 0, which equals the size. WriteOnly truncates, so nothing of a
// longer earlier file remains, and the QFile closes on return, before the parser reads it.
QString TestMqttSettings::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

void TestMqttSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestMqttSettings::accepted_data()
{
    // Names and types must match the QFETCH lines in accepted(), and each row must stream its
    // values in this column order.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("passwordFile"); // its content; empty: no file
    QTest::addColumn<QString>("environment");     // empty: not set
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password"); // "-": none
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("fileMode");    // of the password file
    QTest::addColumn<QString>("warning"); // a part of it, %1 the password file; empty: none

    // The URL has no port, so 1883 is filled in for mqtt and displayUrl() shows it.
    QTest::newRow("plain") << "mqtt://127.0.0.1/lab" << QByteArray() << ""
                           << "127.0.0.1" << 1883 << ""
                           << "-"
                           << "lab"
                           << "mqtt://127.0.0.1:1883/lab" << 0600 << "";
    // mqtts changes the default port to 8883. The slash between the levels stays, the one at the
    // end goes.
    QTest::newRow("mqtts, levels, trailing slash")
        << "mqtts://broker.local/site/th5061e/" << QByteArray() << ""
        << "broker.local" << 8883 << ""
        << "-"
        << "site/th5061e"
        << "mqtts://broker.local:8883/site/th5061e" << 0600 << "";
    QTest::newRow("no prefix") << "mqtt://h:1884" << QByteArray() << ""
                               << "h" << 1884 << ""
                               << "-"
                               << "th5061e"
                               << "mqtt://h:1884/th5061e" << 0600 << "";
    // The host is stored without its brackets. displayUrl() puts them back, as the colons of the
    // address would otherwise run into the port.
    QTest::newRow("IPv6") << "mqtt://[::1]:1883/x" << QByteArray() << ""
                          << "::1" << 1883 << ""
                          << "-"
                          << "x"
                          << "mqtt://[::1]:1883/x" << 0600 << "";
    // %40 is an encoded @, so the password must come out as s@cret. The URL is accepted, but with
    // a warning, and displayUrl() shows *** instead.
    QTest::newRow("password in the URL") << "mqtt://bob:s%40cret@h/x" << QByteArray() << ""
                                         << "h" << 1883 << "bob"
                                         << "s@cret"
                                         << "x"
                                         << "mqtt://bob:***@h:1883/x" << 0600 << "process list";
    // The colon alone counts as giving a password, an empty one, so hasPassword is true. In the
    // row "user without password" the colon is missing and it is false.
    QTest::newRow("empty password in the URL")
        << "mqtt://bob:@h/x" << QByteArray() << ""
        << "h" << 1883 << "bob"
        << ""
        << "x"
        << "mqtt://bob:***@h:1883/x" << 0600 << "process list";
    // Only the first line counts. Its ending, here CR and LF, is cut off, while the space inside
    // the password stays.
    QTest::newRow("password file") << "mqtt://bob@h/x" << QByteArray("pw 1\r\nignored\n") << ""
                                   << "h" << 1883 << "bob"
                                   << "pw 1"
                                   << "x"
                                   << "mqtt://bob:***@h:1883/x" << 0600 << "";
    // Read access for the group (0040) brings no warning. The 0644 of the next row adds read
    // access for others (0004), which does.
    QTest::newRow("password file for the group") << "mqtt://bob@h/x" << QByteArray("pw 1\n") << ""
                                                 << "h" << 1883 << "bob"
                                                 << "pw 1"
                                                 << "x"
                                                 << "mqtt://bob:***@h:1883/x" << 0640 << "";
    QTest::newRow("password file readable by others")
        << "mqtt://bob@h/x" << QByteArray("pw 1\n") << ""
        << "h" << 1883 << "bob"
        << "pw 1"
        << "x"
        << "mqtt://bob:***@h:1883/x" << 0644
        << "--mqtt-password-file: \"%1\" can be read by other users; make it private: "
           "chmod 600 \"%1\"";
    QTest::newRow("environment") << "mqtt://bob@h/x" << QByteArray() << "envpw"
                                 << "h" << 1883 << "bob"
                                 << "envpw"
                                 << "x"
                                 << "mqtt://bob:***@h:1883/x" << 0600 << "";
    // With both given the file wins, without an error or a warning.
    QTest::newRow("file before environment") << "mqtt://bob@h/x" << QByteArray("filepw") << "envpw"
                                             << "h" << 1883 << "bob"
                                             << "filepw"
                                             << "x"
                                             << "mqtt://bob:***@h:1883/x" << 0600 << "";
    // The environment password is dropped silently when the URL names no user: no error, no
    // warning, and hasPassword is false.
    QTest::newRow("environment without a user") << "mqtt://h/x" << QByteArray() << "envpw"
                                                << "h" << 1883 << ""
                                                << "-"
                                                << "x"
                                                << "mqtt://h:1883/x" << 0600 << "";
    QTest::newRow("user without password") << "mqtt://bob@h/x" << QByteArray() << ""
                                           << "h" << 1883 << "bob"
                                           << "-"
                                           << "x"
                                           << "mqtt://bob@h:1883/x" << 0600 << "";
}

// Checks the parsed values, the topics built from them and the warnings. A failed QVERIFY or
// QCOMPARE returns at once, so later lines may rely on earlier checks, such as the dereference of
// the settings.
void TestMqttSettings::accepted()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, passwordFile);
    QFETCH(QString, environment);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, prefix);
    QFETCH(QString, display);
    QFETCH(int, fileMode);
    QFETCH(QString, warning);

    MqttSettingsInput input;
    input.url = url;
    if (!passwordFile.isEmpty()) {
        input.passwordFile = writeFile(QStringLiteral("pw"), passwordFile);
        QVERIFY(!input.passwordFile.isEmpty());
        // Needed for each file, after writing it: the rows reuse the name pw, and opening an
        // existing file keeps its mode, so the 0644 of one row would otherwise carry over to the
        // next.
        QVERIFY(QFile::setPermissions(input.passwordFile, permissions(fileMode)));
    }
    if (!environment.isEmpty())
        input.environmentPassword = environment;
    const ParsedMqttSettings parsed = parseMqttSettings(input);
    QVERIFY2(parsed.settings, qPrintable(parsed.error));
    const MqttSettings &s = *parsed.settings;
    QCOMPARE(s.host, host);
    QCOMPARE(s.port, port);
    QCOMPARE(s.user, user);
    QCOMPARE(s.hasPassword, password != QLatin1String("-"));
    // The marker "-" is not a password, so there is nothing to compare then.
    if (s.hasPassword)
        QCOMPARE(s.password, password);
    QCOMPARE(s.prefix, prefix);
    QCOMPARE(s.tls, url.startsWith(QLatin1String("mqtts")));
    QCOMPARE(s.displayUrl(), display);
    // Topics are built on the trimmed prefix: site/th5061e/ in the URL gives
    // site/th5061e/availability, without a double slash.
    QCOMPARE(s.availabilityTopic(), prefix + QStringLiteral("/availability"));
    QCOMPARE(s.stateTopic(7), prefix + QStringLiteral("/7/state"));
    if (warning.isEmpty()) {
        QVERIFY2(parsed.warnings.isEmpty(), qPrintable(parsed.warnings.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(parsed.warnings.size(), 1);
        QVERIFY2(parsed.warnings.constFirst().contains(warning.arg(input.passwordFile)),
                 qPrintable(parsed.warnings.constFirst()));
    }
    // No warning may repeat a password. s%40cret and s@cret have cret in common, so both spellings
    // are caught; pw 1 comes from the password files.
    for (const QString &shown : parsed.warnings) {
        QVERIFY(!shown.contains(QLatin1String("cret")));
        QVERIFY(!shown.contains(QLatin1String("pw 1")));
    }
}

// Each row names only a fragment of the error it expects, so the rest of the wording may change.
// rejected() turns the words in the file columns into paths.
void TestMqttSettings::rejected_data()
{
    QTest::addColumn<QString>("url");
    // "missing", "file", "empty", "blank" (an empty first line) or empty
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QString>("caFile");   // "missing", "file" or empty
    QTest::addColumn<QString>("fragment"); // %1: the password file
    QTest::newRow("scheme") << "http://h/x"
                            << ""
                            << ""
                            << "\"http://h/x\" is not an mqtt://";
    QTest::newRow("no host") << "mqtt:///x"
                             << ""
                             << ""
                             << "names no host";
    QTest::newRow("port 0") << "mqtt://h:0/x"
                            << ""
                            << ""
                            << "port 0";
    // 99999 is above 65535, the highest port. The error quotes the URL, but with *** for the
    // password.
    QTest::newRow("port too big, password hidden") << "mqtt://bob:secret@h:99999/x"
                                                   << ""
                                                   << ""
                                                   << "\"mqtt://bob:***@h:99999/x\"";
    QTest::newRow("plus in the prefix") << "mqtt://h/a/+/b"
                                        << ""
                                        << ""
                                        << "+ or #";
    // %23 is an encoded #. A bare # would start the URL's fragment and not be part of the path, so
    // the check has to see the decoded prefix.
    QTest::newRow("hash in the prefix") << "mqtt://h/a/%23"
                                        << ""
                                        << ""
                                        << "+ or #";
    // a//b has the levels a, nothing and b. A slash at the end, by contrast, is trimmed.
    QTest::newRow("empty level") << "mqtt://h/a//b"
                                 << ""
                                 << ""
                                 << "empty level";
    QTest::newRow("query") << "mqtt://h/x?retain=0"
                           << ""
                           << ""
                           << "query";
    QTest::newRow("password without user") << "mqtt://:secret@h/x"
                                           << ""
                                           << ""
                                           << "has a password but no user name";
    // A password in the URL together with a file is an error, whereas a file together with the
    // environment is not: there the file wins.
    QTest::newRow("two passwords") << "mqtt://bob:secret@h/x"
                                   << "file"
                                   << ""
                                   << "one way";
    QTest::newRow("password file missing") << "mqtt://bob@h/x"
                                           << "missing"
                                           << ""
                                           << "--mqtt-password-file: cannot read";
    QTest::newRow("password file empty") << "mqtt://bob@h/x"
                                         << "empty"
                                         << ""
                                         << "--mqtt-password-file: \"%1\" is empty; allowed: "
                                            "a file with the password on its first line";
    // The file holds an empty line and then secret. The second line must not be taken instead, nor
    // appear in the error.
    QTest::newRow("password file, empty first line") << "mqtt://bob@h/x"
                                                     << "blank"
                                                     << ""
                                                     << "--mqtt-password-file: \"%1\" has an "
                                                        "empty first line";
    // The CA file exists here, so the mqtt scheme alone causes the error.
    QTest::newRow("ca without TLS") << "mqtt://h/x"
                                    << ""
                                    << "file"
                                    << "--mqtt-ca needs an mqtts";
    QTest::newRow("ca missing") << "mqtts://h/x"
                                << ""
                                << "missing"
                                << "--mqtt-ca: cannot read";
}

void TestMqttSettings::discoveryPrefix_data()
{
    QTest::addColumn<bool>("discovery");
    QTest::addColumn<QString>("given"); // "-": --ha-prefix not given
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("error"); // a fragment; empty: accepted
    QTest::newRow("default") << true << "-"
                             << "homeassistant"
                             << "";
    QTest::newRow("own prefix") << true << "ha"
                                << "ha"
                                << "";
    QTest::newRow("levels, slashes trimmed") << true << "/site/ha/"
                                             << "site/ha"
                                             << "";
    // The value ha is valid by itself; it is refused because discovery is off.
    QTest::newRow("without discovery") << false << "ha"
                                       << ""
                                       << "--ha-prefix needs --ha-discovery";
    // Trimming the slash leaves nothing, yet the error quotes the value as it was given.
    QTest::newRow("empty") << true << "/"
                           << ""
                           << "--ha-prefix: \"/\" is empty";
    QTest::newRow("wildcard") << true << "ha/#"
                              << ""
                              << "--ha-prefix: \"ha/#\" has a prefix with + or #";
    QTest::newRow("empty level") << true << "a//b"
                                 << ""
                                 << "empty level";
}

void TestMqttSettings::discoveryPrefix()
{
    QFETCH(bool, discovery);
    QFETCH(QString, given);
    QFETCH(QString, prefix);
    QFETCH(QString, error);
    MqttSettingsInput input;
    input.url = QStringLiteral("mqtt://h/lab");
    input.haDiscovery = discovery;
    if (given != QLatin1String("-"))
        input.discoveryPrefix = given;
    const ParsedMqttSettings parsed = parseMqttSettings(input);
    // A refused input has no settings, so the function returns before they are dereferenced.
    if (!error.isEmpty()) {
        QVERIFY(!parsed.settings);
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.settings, qPrintable(parsed.error));
    QCOMPARE(parsed.settings->discoveryPrefix, prefix);
    QCOMPARE(parsed.settings->discoveryStatusTopic(), prefix + QStringLiteral("/status"));
}

void TestMqttSettings::rejected()
{
    QFETCH(QString, url);
    QFETCH(QString, passwordFile);
    QFETCH(QString, caFile);
    QFETCH(QString, fragment);
    // Turns a word from the table into a path, creating the file if the word asks for one. An
    // empty word gives a null string, meaning no file.
    const auto path = [this](const QString &kind, const QString &name) {
        if (kind == QLatin1String("file"))
            return writeFile(name, "x\n");
        if (kind == QLatin1String("empty"))
            return writeFile(name, "");
        if (kind == QLatin1String("blank"))
            return writeFile(name, "\nsecret\n");
        // No row writes a file with this prefix, so none-pw stays missing even after other rows
        // have written pw.
        if (kind == QLatin1String("missing"))
            return m_dir.filePath(QStringLiteral("none-") + name);
        return QString();
    };
    MqttSettingsInput input;
    input.url = url;
    input.passwordFile = path(passwordFile, QStringLiteral("pw"));
    input.caFile = path(caFile, QStringLiteral("ca.pem"));
    const ParsedMqttSettings parsed = parseMqttSettings(input);
    QVERIFY(!parsed.settings);
    // Only some fragments hold %1, and arg() on a string without a marker prints a Qt warning.
    if (fragment.contains(QLatin1String("%1")))
        fragment = fragment.arg(input.passwordFile);
    QVERIFY2(parsed.error.contains(fragment), qPrintable(parsed.error));
    // The word is in the URL of some rows and in the "blank" file, and the error may repeat
    // neither.
    QVERIFY2(!parsed.error.contains(QLatin1String("secret")), qPrintable(parsed.error));
}

// Runs with a QCoreApplication, so no display is needed. The .moc include is required because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMqttSettings)
#include "tst_mqttsettings.moc"
