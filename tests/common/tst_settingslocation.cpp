/*
 * Checks which folder is picked for the settings, given an explicit path, the folder of the
 * executable and the folder installed to, and that the picking leaves no trace on disk. init()
 * points XDG_CONFIG_HOME at a temporary folder before each run and cleanup() puts the old value
 * back, so the user's real configuration stays out of it. choose() runs once for each row of
 * choose_data() and turns the placeholders in a row into real paths, since the executable's folder
 * is made anew for every row.
 */
#include "common/settingslocation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestSettingsLocation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void choose_data();
    void choose();
    void userConfigFollowsXdg();
    void probeLeavesNothing();

private:
    // Shared by all the tests of this object, so whatever one of them made in here would still be
    // there for the next.
    QTemporaryDir m_config;
    // Null stands for a variable that was not set; cleanup() then removes it again instead of
    // leaving it set but empty.
    QByteArray m_savedXdg;
};

void TestSettingsLocation::init()
{
    m_savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestSettingsLocation::cleanup()
{
    if (m_savedXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_savedXdg);
}

void TestSettingsLocation::choose_data()
{
    QTest::addColumn<QString>("given");
    // @exe: a writable folder; anything else is taken as it is.
    QTest::addColumn<QString>("executableDir");
    QTest::addColumn<QString>("installedBinDir");
    QTest::addColumn<int>("source");
    // @exe, @config (XDG_CONFIG_HOME/th5061e) or a literal folder.
    QTest::addColumn<QString>("dir");

    const int given = int(SettingsLocation::Source::Given);
    const int beside = int(SettingsLocation::Source::BesideExecutable);
    const int config = int(SettingsLocation::Source::UserConfig);
    QTest::newRow("writable folder: beside the executable") << ""
                                                            << "@exe"
                                                            << "/usr/bin" << beside << "@exe";
    QTest::newRow("--settings wins over a writable folder") << "/tmp/given"
                                                            << "@exe"
                                                            << "/usr/bin" << given << "/tmp/given";
    QTest::newRow("--settings wins over an installed copy") << "/tmp/given"
                                                            << "/usr/bin"
                                                            << "/usr/bin" << given << "/tmp/given";
    // Root may write anywhere; the installed folder still is no place for settings.
    QTest::newRow("the folder installed to, even when writable") << ""
                                                                 << "@exe"
                                                                 << "@exe" << config << "@config";
    // The two folders are the same but their strings differ by the slash, so a plain string
    // comparison would miss the match.
    QTest::newRow("the folder installed to, spelt with a trailing slash")
        << ""
        << "@exe"
        << "@exe/" << config << "@config";
    // /proc takes no new files, even from root, whatever its mode bits say.
    QTest::newRow("a folder that takes no files") << ""
                                                  << "/proc"
                                                  << "" << config << "@config";
    // The installed folder is empty here, so @config can only come from the executable's folder
    // being unusable, not from a match with the installed one.
    QTest::newRow("a folder that is not there") << ""
                                                << "/nonexistent/th5061e"
                                                << "" << config << "@config";
}

void TestSettingsLocation::choose()
{
    QFETCH(QString, given);
    QFETCH(QString, executableDir);
    QFETCH(QString, installedBinDir);
    QFETCH(int, source);
    QFETCH(QString, dir);

    QTemporaryDir exe;
    QVERIFY(exe.isValid());
    // Takes its text by value, so the fetched row stays as it was. Text without a placeholder,
    // such as /usr/bin, comes back unchanged, and "@exe/" keeps its slash.
    const auto expand = [&](QString text) {
        text.replace(QStringLiteral("@exe"), exe.path());
        text.replace(QStringLiteral("@config"), m_config.path() + QStringLiteral("/th5061e"));
        return text;
    };
    const SettingsLocation location =
        SettingsLocation::choose(given, expand(executableDir), expand(installedBinDir));
    QCOMPARE(int(location.source), source);
    QCOMPARE(location.dir, expand(dir));
    // Choosing makes nothing: the configuration folder is made by whoever writes in it.
    QVERIFY(!QFileInfo::exists(m_config.path() + QStringLiteral("/th5061e")));
}

void TestSettingsLocation::userConfigFollowsXdg()
{
    QCOMPARE(SettingsLocation::userConfigDir(), m_config.path() + QStringLiteral("/th5061e"));
    // cleanup() runs after this test too, even a failed one, so the variable needs no restoring
    // here.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(SettingsLocation::userConfigDir(),
             QDir::homePath() + QStringLiteral("/.config/th5061e"));
}

void TestSettingsLocation::probeLeavesNothing()
{
    QTemporaryDir dir;
    QVERIFY(SettingsLocation::canCreateFilesIn(dir.path()));
    // Hidden entries are listed as well, or a leftover probe file with a leading dot would go
    // unseen.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // A file is not a folder to write in.
    QFile file(dir.filePath(QStringLiteral("file")));
    // The file exists and could be written to, so only its not being a folder can make the answer
    // no.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!SettingsLocation::canCreateFilesIn(file.fileName()));
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
