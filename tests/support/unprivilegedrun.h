#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// Permission bits do not bind root, and CI runs as root. Paths that depend on
// them run again in a child process as an unprivileged user, whose result
// decides the test's.
namespace testsupport {

// A program started as `nobody` through setpriv or runuser, with a private
// folder of its own as TMPDIR, HOME and XDG_RUNTIME_DIR.
class UnprivilegedRun
{
public:
    // Set in the child, so that a child still running as root fails instead
    // of starting another one.
    static constexpr const char *childVariable = "TH_UNPRIVILEGED_CHILD";

    struct Result
    {
        bool finished = false;
        int exitCode = -1;
        QByteArray output; // standard output and error, merged
    };

    UnprivilegedRun()
    {
        const passwd *pw = ::getpwnam("nobody");
        if (!pw) {
            m_whyNot = QStringLiteral("there is no user nobody");
            return;
        }
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
        if (::geteuid() != 0) {
            m_whyNot = QStringLiteral("only root can switch to nobody");
            return;
        }
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (!setpriv.isEmpty()) {
            m_launcher = setpriv;
            m_launcherArgs = {QStringLiteral("--reuid=%1").arg(m_uid),
                              QStringLiteral("--regid=%1").arg(m_gid),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")};
        } else if (!runuser.isEmpty()) {
            m_launcher = runuser;
            m_launcherArgs = {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")};
        } else {
            m_whyNot = QStringLiteral("neither setpriv nor runuser is installed");
            return;
        }
        if (!makePrivateDir())
            return;
    }

    // Empty when programs can be run, otherwise the reason they cannot.
    QString whyNot() const { return m_whyNot; }

    // Empty when nobody may start the program, otherwise the reason.
    QString whyNotRunnable(const QString &program) const
    {
        const QFileInfo info(program);
        if (!info.isAbsolute() || !info.exists())
            return program + QStringLiteral(" does not exist");
        if (!allows(program, S_IXUSR, S_IXGRP, S_IXOTH))
            return program + QStringLiteral(" is not executable by nobody");
        return unreachableAncestor(info.absolutePath());
    }

    Result run(const QString &program, const QStringList &arguments, int timeoutMs = 60000) const
    {
        Result result;
        if (!m_whyNot.isEmpty())
            return result;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("TMPDIR"), m_dir->path());
        env.insert(QStringLiteral("HOME"), m_dir->path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Root's working folder may be closed to the child.
        process.setWorkingDirectory(m_dir->path());
        process.start(m_launcher, m_launcherArgs + QStringList{program} + arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            result.output =
                process.readAll() + "\n(killed after " + QByteArray::number(timeoutMs) + " ms)";
            return result;
        }
        result.finished = process.exitStatus() == QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.output = process.readAll();
        return result;
    }

private:
    bool makePrivateDir()
    {
        // The system temporary folder first; /tmp when TMPDIR is private to root.
        for (const QString &base : {QDir::tempPath(), QStringLiteral("/tmp")}) {
            if (!unreachableAncestor(base).isEmpty())
                continue;
            auto dir =
                std::make_unique<QTemporaryDir>(base + QStringLiteral("/th5061e-nobody-XXXXXX"));
            if (!dir->isValid() ||
                ::chown(QFile::encodeName(dir->path()).constData(), m_uid, m_gid) != 0)
                continue;
            m_dir = std::move(dir);
            return true;
        }
        m_whyNot = QStringLiteral("no temporary folder nobody can reach");
        return false;
    }

    // Whether the mode bits of path grant nobody the given access.
    bool allows(const QString &path, mode_t owner, mode_t group, mode_t other) const
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        if (st.st_uid == m_uid)
            return st.st_mode & owner;
        if (st.st_gid == m_gid)
            return st.st_mode & group;
        return st.st_mode & other;
    }

    // The first folder on the way to dir (dir included) that nobody may not
    // pass through, or empty.
    QString unreachableAncestor(const QString &dir) const
    {
        QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
        while (true) {
            if (!allows(path, S_IXUSR, S_IXGRP, S_IXOTH))
                return path + QStringLiteral(" is not searchable by nobody");
            if (path == QStringLiteral("/"))
                return QString();
            path = QFileInfo(path).path();
        }
    }

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_launcher;
    QStringList m_launcherArgs;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_whyNot;
};

// The outcome of the current QtTest function (and data row) run again as nobody.
struct UnprivilegedVerdict
{
    enum Kind
    {
        Passed,
        Failed,
        Skipped
    };
    Kind kind = Failed;
    QByteArray message;
};

inline UnprivilegedVerdict rerunCurrentTestUnprivileged()
{
    UnprivilegedVerdict verdict;
    if (qEnvironmentVariableIsSet(UnprivilegedRun::childVariable)) {
        verdict.message = "still root in the unprivileged child";
        return verdict;
    }
    const UnprivilegedRun runner;
    const QString program = QCoreApplication::applicationFilePath();
    QString whyNot = runner.whyNot();
    if (whyNot.isEmpty())
        whyNot = runner.whyNotRunnable(program);
    if (!whyNot.isEmpty()) {
        verdict.kind = UnprivilegedVerdict::Skipped;
        verdict.message = "root, and cannot run this as nobody: " + whyNot.toLocal8Bit();
        return verdict;
    }

    QString selector = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    if (!tag.isEmpty())
        selector += QLatin1Char(':') + tag;
    const UnprivilegedRun::Result r = runner.run(program, {selector});
    const QByteArray where =
        "::" + QByteArray(QTest::currentTestFunction()) + '(' + tag.toUtf8() + ')';
    bool passed = false;
    bool skipped = false;
    for (const QByteArray &line : r.output.split('\n')) {
        passed = passed || (line.startsWith("PASS   : ") && line.endsWith(where));
        skipped = skipped || (line.startsWith("SKIP   : ") && line.contains(where));
    }
    if (r.finished && r.exitCode == 0 && skipped) {
        verdict.kind = UnprivilegedVerdict::Skipped;
        verdict.message = "skipped as nobody:\n" + r.output;
    } else if (r.finished && r.exitCode == 0 && passed) {
        verdict.kind = UnprivilegedVerdict::Passed;
    } else {
        verdict.message =
            "as nobody (exit code " + QByteArray::number(r.exitCode) + "):\n" + r.output;
    }
    return verdict;
}

} // namespace testsupport

// At the top of a test whose assertions need an unprivileged user: as root,
// runs this function (and data row) again as nobody and reports its outcome
// here; otherwise the test goes on.
#define TH_RUN_UNPRIVILEGED_WHEN_ROOT()                                                            \
    do {                                                                                           \
        if (::geteuid() == 0) {                                                                    \
            const testsupport::UnprivilegedVerdict th_verdict =                                    \
                testsupport::rerunCurrentTestUnprivileged();                                       \
            if (th_verdict.kind == testsupport::UnprivilegedVerdict::Skipped)                      \
                QSKIP(th_verdict.message.constData());                                             \
            QVERIFY2(th_verdict.kind == testsupport::UnprivilegedVerdict::Passed,                  \
                     th_verdict.message.constData());                                              \
            return;                                                                                \
        }                                                                                          \
    } while (false)
