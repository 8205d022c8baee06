/*
 * Checks how a port and a rate are read from and written to comm.set, and what the settings checks
 * report about the same path. Tests work in a fresh temporary directory made by init(), so a file,
 * link or pipe left by one cannot reach the next. Read tests put raw bytes in place and compare
 * the two fields separately, since a file can yield a port without a rate. Write tests compare
 * exact bytes on disk, and the refusals of a read-only file or a link also check that the old
 * content survived. Tests that rest on permission bits first go through
 * TH_RUN_UNPRIVILEGED_WHEN_ROOT.
 */
#include "app/commsetfile.h"
#include "common/settingsfile.h"
#include "tests/support/unprivilegedrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Without QIODevice::Text no line end is translated, so a row's CR LF or NUL reaches the disk as
// given. The buffered bytes are flushed when f goes out of scope, before the caller reads the file
// back.
bool writeRaw(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// A failed open gives a marker text instead of an empty array, so a missing file cannot pass for
// an empty one in a comparison.
QByteArray readRaw(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// -1 stands for a field that was not read.
int orNone(const std::optional<qint16> &v)
{
    return v ? int(*v) : -1;
}

// read() derives the expected complete() from this value, so its rows cannot use -1 as a real
// field; the negative row there takes -3 and -9600.
constexpr int none = -1;

} // namespace

// Qt Test calls init() before each test function and again before each data row. A slot ending in
// _data fills the table for the slot of the same name without that ending.
class TestCommSetFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pathIn();
    void read_data();
    void read();
    void readMissingOrNotAFile();
    void readUnreadable();
    void readThroughLink_data();
    void readThroughLink();
    void readHugeFile_data();
    void readHugeFile();
    void write_data();
    void write();
    void rewriteReplacesWholeFile();
    void writeUnwritable_data();
    void writeUnwritable();
    void writeReadOnlyFileRefused();
    void writeReadOnlyDirectoryFallsBack();
    void writeThroughLinkRefused_data();
    void writeThroughLinkRefused();

private:
    // Replacing the pointer deletes the previous directory together with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Built from m_dir on each call, so it is usable only once init() has run.
    QString file() const { return commset::pathIn(m_dir->path()); }
};

// A QVERIFY that fails here makes Qt Test skip the test function, so the tests can take a valid
// directory for granted.
void TestCommSetFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCommSetFile::pathIn()
{
    QCOMPARE(commset::pathIn(QStringLiteral("/opt/th5061e")),
             QStringLiteral("/opt/th5061e/comm.set"));
}

// An expected value of none means the field must be absent. Commas, blanks, tabs and line ends all
// separate fields, and a run of them counts as one separator. Only the first two fields matter,
// and each must be, from end to end, a decimal number that fits 16 signed bits.
void TestCommSetFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");

    QTest::newRow("as written, port 3 at 9600") << QByteArray("3,9600\r\n") << 3 << 9600;
    QTest::newRow("the same bytes in hex") << QByteArray::fromHex("332C393630300D0A") << 3 << 9600;
    QTest::newRow("rate 0") << QByteArray("3,0\r\n") << 3 << 0;
    QTest::newRow("port 17") << QByteArray("17,9600\r\n") << 17 << 9600;
    QTest::newRow("no line end") << QByteArray("3,9600") << 3 << 9600;
    QTest::newRow("LF only") << QByteArray("3,9600\n") << 3 << 9600;
    QTest::newRow("blank between") << QByteArray("3 9600") << 3 << 9600;
    QTest::newRow("tab between") << QByteArray("3\t9600") << 3 << 9600;
    QTest::newRow("one per line") << QByteArray("3\r\n9600\r\n") << 3 << 9600;
    QTest::newRow("blanks around the comma") << QByteArray("  3 , 9600 \r\n") << 3 << 9600;
    QTest::newRow("empty lines first") << QByteArray("\r\n\r\n3,9600\r\n") << 3 << 9600;
    QTest::newRow("two commas count as one") << QByteArray("3,,9600") << 3 << 9600;
    QTest::newRow("more fields ignored") << QByteArray("3,9600,77,junk\r\n") << 3 << 9600;
    // The line end is just another separator, as the "one per line" row shows. So xyz is skipped
    // for being the third field, not for being on the second line.
    QTest::newRow("second line ignored") << QByteArray("3,9600\r\nxyz\r\n") << 3 << 9600;
    QTest::newRow("leading zeros") << QByteArray("0003,009600") << 3 << 9600;
    QTest::newRow("plus signs") << QByteArray("+3,+9600") << 3 << 9600;
    QTest::newRow("negative") << QByteArray("-3,-9600\r\n") << -3 << -9600;
    QTest::newRow("16-bit extremes") << QByteArray("32767,-32768") << 32767 << -32768;

    QTest::newRow("empty file") << QByteArray() << none << none;
    QTest::newRow("line end only") << QByteArray("\r\n") << none << none;
    // A port without a rate is kept, which makes a half-filled result possible; complete() is what
    // tells it from a full one.
    QTest::newRow("too few fields") << QByteArray("3\r\n") << 3 << none;
    // A bad first field ends the reading: 9600 is neither moved up to be the port nor kept as the
    // rate.
    QTest::newRow("garbage first") << QByteArray("abc,9600\r\n") << none << none;
    QTest::newRow("garbage second") << QByteArray("3,abc\r\n") << 3 << none;
    QTest::newRow("letters after the rate") << QByteArray("3,9600baud") << 3 << none;
    // The point is no separator, so "3.5" is a single field that is not a whole number. It must
    // not be read as port 3 with rate 5.
    QTest::newRow("fraction") << QByteArray("3.5,9600") << none << none;
    QTest::newRow("hex") << QByteArray("0x3,9600") << none << none;
    QTest::newRow("sign alone") << QByteArray("-,9600") << none << none;
    QTest::newRow("port beyond 16 bits") << QByteArray("32768,9600") << none << none;
    // Cut to 16 bits, 65535 would become -1, which orNone() shows just like an absent rate. The
    // comparison of complete() in read() is what would catch that.
    QTest::newRow("rate 65535") << QByteArray("3,65535") << 3 << none;
    // One below the smallest 16-bit value; wrapped around it would turn into 32767.
    QTest::newRow("rate below 16 bits") << QByteArray("3,-32769") << 3 << none;
    // Too large even for an unsigned 64-bit number, which ends near 1.8e19, so a wider
    // intermediate type does not help here.
    QTest::newRow("twenty digits") << QByteArray("3,99999999999999999999") << 3 << none;
    QTest::newRow("binary") << QByteArray::fromHex("0001FFFE8081") << none << none;
    // The explicit length of 7 keeps the NUL in the array. Without it the constructor would stop
    // after "3,9600", and the row would hold a readable rate.
    QTest::newRow("NUL glued to the rate") << QByteArray("3,9600\0", 7) << 3 << none;
    QTest::newRow("binary after the fields")
        << QByteArray("3,9600\r\n") + QByteArray::fromHex("00FF7F80") << 3 << 9600;
    // The first field starts with the bytes FF FE and has a NUL after its digit, so it is no
    // number and nothing after it is used.
    QTest::newRow("UTF-16 text") << QByteArray::fromHex("FFFE33002C0039003600300030000D000A00")
                                 << none << none;
}

void TestCommSetFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(int, port);
    QFETCH(int, rate);

    QVERIFY(writeRaw(file(), content));
    const commset::Fields f = commset::read(file());
    QCOMPARE(orNone(f.port), port);
    QCOMPARE(orNone(f.rate), rate);
    QCOMPARE(f.complete(), port != none && rate != none);
}

void TestCommSetFile::readMissingOrNotAFile()
{
    // Nothing has been created since init(), so the path is free. The mkfifo call below needs it
    // free too, as it fails on a name that exists.
    const commset::Fields missing = commset::read(file());
    QVERIFY(!missing.port && !missing.rate);

    // The directory itself in the place of the file.
    const commset::Fields dir = commset::read(m_dir->path());
    QVERIFY(!dir.port && !dir.rate);

    // A named pipe nobody writes to: no fields, and no wait for a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer opens it, so a reader that did
    // this would hang the test here instead of failing it.
    const commset::Fields pipe = commset::read(file());
    QVERIFY(!pipe.port && !pipe.rate);
    QCOMPARE(settingsfile::checkRead(file()).kind, SettingsFileProblem::Kind::NotAFile);
}

void TestCommSetFile::readUnreadable()
{
    // Root may read a file whatever its mode bits say, so the refusal tested below would not
    // happen for it.
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    QVERIFY(writeRaw(file(), "3,9600\r\n"));
    QVERIFY(QFile::setPermissions(file(), QFileDevice::WriteOwner));
    const commset::Fields f = commset::read(file());
    // Restored before the verdict, because a failing QVERIFY returns from the function at once.
    QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!f.port && !f.rate);
}

void TestCommSetFile::readThroughLink_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    // "5,4800\r\n" is 8 bytes long, so the padding in readThroughLink() adds nothing to this row.
    QTest::newRow("to a small file") << qint64(8) << 5 << 4800;
    // Judged on what it points to.
    QTest::newRow("to a file over 64 KiB") << settingsfile::MaxSize + 1 << none << none;
}

void TestCommSetFile::readThroughLink()
{
    QFETCH(qint64, size);
    QFETCH(int, port);
    QFETCH(int, rate);
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.set"));
    // The padding goes behind the fields, so they stay readable at the start, and size is the only
    // ground for refusing the larger file.
    QVERIFY(writeRaw(target, QByteArray("5,4800\r\n").leftJustified(size, ' ')));
    QVERIFY(QFile::link(target, file()));
    const commset::Fields f = commset::read(file());
    QCOMPARE(orNone(f.port), port);
    QCOMPARE(orNone(f.rate), rate);
}

// The file is head followed by filler up to size. Two separate limits are at work: a file over
// settingsfile::MaxSize gives no fields, and in a smaller one only the first 4096 bytes are looked
// at.
void TestCommSetFile::readHugeFile_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<char>("filler");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");

    const qint64 limit = settingsfile::MaxSize;
    // The line end after the rate keeps the x filler out of it; the filler forms a third field,
    // which is ignored.
    QTest::newRow("fields first, 8 KiB")
        << QByteArray("3,9600\r\n") << 'x' << qint64(8192) << 3 << 9600;
    QTest::newRow("fields first, 64 KiB exactly")
        << QByteArray("3,9600\r\n") << 'x' << limit << 3 << 9600;
    // Larger than a settings file may be: not read at all, as if missing.
    QTest::newRow("fields first, 64 KiB and a byte")
        << QByteArray("3,9600\r\n") << 'x' << limit + 1 << none << none;
    QTest::newRow("fields first, 11 MB")
        << QByteArray("3,9600\r\n") << 'x' << qint64(11 * 1024 * 1024) << none << none;
    QTest::newRow("all digits") << QByteArray() << '7' << qint64(8192) << none << none;
    // Fields that only begin after the first 4096 bytes are never reached.
    QTest::newRow("fields after 4096 blanks") << QByteArray(4096, ' ') + "3,9600\r\n"
                                              << 'x' << qint64(8192) << none << none;
    // A rate cut by the 4096-byte limit is not taken as a shorter number.
    QTest::newRow("rate cut at the limit") << QByteArray(4093, ' ') + "3,9600\r\n"
                                           << 'x' << qint64(8192) << 3 << none;
    // Counting from 0, the 3 is at offset 4094 and the comma at 4095, so the 4096 bytes end just
    // before the rate. In the row above, with 4093 blanks, the 9 sits at 4095 as the last byte
    // seen, and a rate of 9 would be wrong.
    QTest::newRow("rate begins past the limit") << QByteArray(4094, ' ') + "3,9600\r\n"
                                                << 'x' << qint64(8192) << 3 << none;
    QTest::newRow("binary filler") << QByteArray("17,4800\r\n") << '\0' << limit << 17 << 4800;
}

void TestCommSetFile::readHugeFile()
{
    QFETCH(QByteArray, head);
    QFETCH(char, filler);
    QFETCH(qint64, size);
    QFETCH(int, port);
    QFETCH(int, rate);

    {
        // The inner block closes the file, so the size check and the read below see the complete
        // content.
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(head), head.size());
        while (f.size() < size) {
            // Writes at most 1 MiB at a time. For the 11 MB row, 8 bytes of head are followed by
            // ten full chunks and a last one of 1048568 bytes.
            const qint64 n = qMin<qint64>(1024 * 1024, size - f.size());
            QCOMPARE(f.write(QByteArray(n, filler)), n);
        }
    }
    QCOMPARE(QFileInfo(file()).size(), size);

    const commset::Fields f = commset::read(file());
    QCOMPARE(orNone(f.port), port);
    QCOMPARE(orNone(f.rate), rate);
    // What the window says of it: too large, with its size, or nothing.
    const SettingsFileProblem problem = settingsfile::checkRead(file());
    // Rows within the limit expect no problem even where fields are missing: this check judges the
    // file, not what is written in it.
    QCOMPARE(problem.kind, size > settingsfile::MaxSize ? SettingsFileProblem::Kind::TooLarge
                                                        : SettingsFileProblem::Kind::None);
    if (!problem.ok())
        QCOMPARE(problem.message(),
                 QStringLiteral("%1 is %2 bytes, more than a settings file may be (65536)")
                     .arg(file())
                     .arg(size));
}

void TestCommSetFile::write_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("port 3 at 9600") << 3 << 9600 << QByteArray::fromHex("332C393630300D0A");
    QTest::newRow("port 17 at 4800") << 17 << 4800 << QByteArray("17,4800\r\n");
    QTest::newRow("rate 0") << 1 << 0 << QByteArray("1,0\r\n");
    QTest::newRow("negative") << -1 << -9600 << QByteArray("-1,-9600\r\n");
    // The columns are int and write() narrows them to qint16, so rows must stay within -32768 to
    // 32767 to arrive unchanged.
    QTest::newRow("16-bit extremes") << 32767 << -32768 << QByteArray("32767,-32768\r\n");
}

void TestCommSetFile::write()
{
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(QByteArray, bytes);

    QVERIFY(commset::write(file(), qint16(port), qint16(rate)));
    QCOMPARE(readRaw(file()), bytes);

    // What the save writes, startup reads back.
    const commset::Fields f = commset::read(file());
    QCOMPARE(orNone(f.port), port);
    QCOMPARE(orNone(f.rate), rate);
}

void TestCommSetFile::rewriteReplacesWholeFile()
{
    // The old content is 5013 bytes and the new one 8, so any part of the old tail left behind
    // would show in the comparison.
    QVERIFY(writeRaw(file(), QByteArray("12345,19200\r\n") + QByteArray(5000, 'z')));
    QVERIFY(commset::write(file(), 3, 9600));
    QCOMPARE(readRaw(file()), QByteArray("3,9600\r\n"));
    QVERIFY(commset::write(file(), 16, 115));
    QCOMPARE(readRaw(file()), QByteArray("16,115\r\n"));
}

void TestCommSetFile::writeUnwritable_data()
{
    QTest::addColumn<QString>("relative");

    QTest::newRow("directory missing") << "no/such/dir/comm.set";
    // The empty text stands for the temporary directory itself; writeUnwritable() picks its path
    // for this case.
    QTest::newRow("path is a directory") << "";
}

void TestCommSetFile::writeUnwritable()
{
    QFETCH(QString, relative);
    const QString path = relative.isEmpty() ? m_dir->path() : m_dir->filePath(relative);

    QVERIFY(!commset::write(path, 3, 9600));
    // The missing parent directories must not be created on the way to the failure.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("no"))));
    QVERIFY(QFileInfo(m_dir->path()).isDir());
}

void TestCommSetFile::writeReadOnlyFileRefused()
{
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    QVERIFY(writeRaw(file(), "5,4800\r\n"));
    // The directory stays writable, so putting a new file in place of this one would still be
    // possible. The refusal has to come from the mode of the file itself.
    QVERIFY(QFile::setPermissions(file(), QFileDevice::ReadOwner));
    const bool written = commset::write(file(), 3, 9600);
    const QByteArray after = readRaw(file());
    QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!written);
    QCOMPARE(after, QByteArray("5,4800\r\n"));
}

void TestCommSetFile::writeReadOnlyDirectoryFallsBack()
{
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    // The temporary file cannot be created beside it, the file itself is writable.
    QVERIFY(writeRaw(file(), "5,4800\r\n" + QByteArray(100, 'z')));
    // Kept for restoring below: while the directory lacks write permission, the file in it cannot
    // be removed when m_dir is cleaned up.
    const auto dirPerms = QFile::permissions(m_dir->path());
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool written = commset::write(file(), 3, 9600);
    const QByteArray after = readRaw(file());
    QFile::setPermissions(m_dir->path(), dirPerms);
    QVERIFY(written);
    // Old and new first lines are both 8 bytes long, so overwriting in place without cutting the
    // file would leave the 100 z behind them.
    QCOMPARE(after, QByteArray("3,9600\r\n"));
}

void TestCommSetFile::writeThroughLinkRefused_data()
{
    // Where the link points: "file" (another file, as /etc/shadow would be),
    // "nothing" (a dangling link), "relative" (a file beside, by a relative name).
    QTest::addColumn<QString>("target");
    QTest::newRow("link to another file") << "file";
    QTest::newRow("dangling link") << "nothing";
    QTest::newRow("relative link") << "relative";
}

void TestCommSetFile::writeThroughLinkRefused()
{
    QFETCH(QString, target);
    // A second directory keeps the target out of m_dir, where the listing below must find nothing
    // but the link.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QByteArray secret("root:*:19000:0:99999:7:::\n");
    QString pointed = elsewhere.filePath(QStringLiteral("shadow"));
    // linkText is what the link stores, pointed the absolute path used for checking. They differ
    // only in the relative row, where the system resolves "shadow" against the directory holding
    // the link.
    QString linkText = pointed;
    if (target == QLatin1String("relative")) {
        pointed = m_dir->filePath(QStringLiteral("shadow"));
        linkText = QStringLiteral("shadow");
    }
    if (target != QLatin1String("nothing"))
        QVERIFY(writeRaw(pointed, secret));
    QCOMPARE(
        ::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(file()).constData()),
        0);

    QVERIFY(!commset::write(file(), 1, 19200));
    // The link is as it was, what it points to untouched, nothing left beside it.
    QCOMPARE(QFileInfo(file()).isSymbolicLink(), true);
    QCOMPARE(QFile::symLinkTarget(file()), QFileInfo(pointed).absoluteFilePath());
    // Opening a dangling link to create a file would create its target, so the target must still
    // be absent.
    if (target == QLatin1String("nothing"))
        QVERIFY(!QFileInfo::exists(pointed));
    else
        QCOMPARE(readRaw(pointed), secret);
    const QStringList expectedEntries = target == QLatin1String("relative")
                                            ? QStringList{"comm.set", "shadow"}
                                            : QStringList{"comm.set"};
    // QDir::System is needed for the dangling link to be listed, and QDir::Hidden would reveal a
    // leftover temporary file whose name starts with a dot.
    QCOMPARE(QDir(m_dir->path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDir::Name),
             expectedEntries);

    // What the window says of it names the link and where it points.
    const SettingsFileProblem problem = settingsfile::checkWrite(file());
    // Expected for the dangling link too, so the link itself is reported and not the missing
    // target.
    QCOMPARE(problem.kind, SettingsFileProblem::Kind::SymbolicLink);
    QCOMPARE(problem.message(), QStringLiteral("%1 is a symbolic link to %2; settings are never "
                                               "written through a link")
                                    .arg(file(), QFileInfo(pointed).absoluteFilePath()));
}

QTEST_GUILESS_MAIN(TestCommSetFile)
#include "tst_commsetfile.moc"
