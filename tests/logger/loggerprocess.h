#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

#include <functional>
#include <utility>

// th5061e-log run as a child process, and its record read back; shared by
// the tests that run the program.

constexpr int RunTimeoutMs = 15000;

// A record as the logger writes it: "# " lines, the header row, data rows.
struct Record
{
    QByteArrayList metadata;
    int headerRows = 0;
    QList<QByteArrayList> rows;
    // Every line ends with CRLF and every data row has its eight fields.
    bool wellFormed = true;

    QByteArrayList column(int index) const
    {
        QByteArrayList values;
        for (const QByteArrayList &row : rows)
            values << row.value(index);
        return values;
    }
    QByteArrayList statuses() const { return column(5); }
};

inline Record parseRecord(const QByteArray &bytes)
{
    Record record;
    QByteArrayList lines = bytes.split('\n');
    // The text after the last LF must be empty: no half line at the end.
    if (!lines.constLast().isEmpty())
        record.wellFormed = false;
    lines.removeLast();
    int columns = 10;
    for (QByteArray line : lines) {
        if (!line.endsWith('\r')) {
            record.wellFormed = false;
            continue;
        }
        line.chop(1);
        if (line.startsWith("# ")) {
            record.metadata << line;
        } else if (line == "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,"
                           "reply_hex,dew_point_c,absolute_humidity_gm3") {
            ++record.headerRows;
            columns = 10;
        } else if (line == "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,"
                           "reply_hex") {
            // The format before the derived columns, added to in its own.
            ++record.headerRows;
            columns = 8;
        } else {
            const QByteArrayList fields = line.split(',');
            if (fields.size() != columns)
                record.wellFormed = false;
            record.rows << fields;
        }
    }
    return record;
}

inline Record readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Record();
    return parseRecord(file.readAll());
}

// th5061e-log as a child process; it dies with the test.
class Logger
{
public:
    Logger()
    {
        m_process.setProgram(QStringLiteral(TH_LOGGER_PATH));
        m_process.setChildProcessModifier([this] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (m_modifier)
                m_modifier();
        });
    }
    ~Logger()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(RunTimeoutMs);
        }
    }

    // Run in the child before the program starts.
    void setModifier(std::function<void()> modifier) { m_modifier = std::move(modifier); }
    void setEnvironment(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
    }

    bool start(const QStringList &arguments)
    {
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(RunTimeoutMs);
    }
    // Waits for the end; the exit code, or -1 when it did not end normally.
    int finish(int timeoutMs = RunTimeoutMs)
    {
        // waitForFinished() is false for a process that has already ended
        // (while a test waited on its output with the event loop).
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return -1;
        m_stdout += m_process.readAllStandardOutput();
        m_stderr += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    int run(const QStringList &arguments) { return start(arguments) ? finish() : -1; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    qint64 pid() const { return m_process.processId(); }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(RunTimeoutMs);
    }

    QByteArray standardOutput() const { return m_stdout; }
    QString errors()
    {
        m_stderr += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_stderr);
    }

private:
    QProcess m_process;
    std::function<void()> m_modifier;
    QByteArray m_stdout;
    QByteArray m_stderr;
};
