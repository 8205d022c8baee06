#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// A CSV record as read back by a test: metadata, header row and rows. The
// fields of these records never need quoting, so a row splits at commas.
struct RecordFile
{
    static constexpr int Columns = 10;
    enum Column
    {
        Time,
        Elapsed,
        Address,
        Temperature,
        Humidity,
        Status,
        ResponseMs,
        ReplyHex
    };

    QByteArray raw;
    QHash<QString, QString> meta; // the last value of each "# key: value"
    int headerRows = 0;
    QList<QStringList> rows;
    // Text after the last CRLF: a row cut short (empty when none).
    QByteArray tail;

    bool load(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        raw = file.readAll();
        meta.clear();
        headerRows = 0;
        rows.clear();
        QList<QByteArray> lines = raw.split('\n');
        tail = lines.takeLast();
        for (const QByteArray &line : lines) {
            const QString text = QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
            if (text.startsWith(QLatin1String("# "))) {
                const int colon = text.indexOf(QLatin1String(": "));
                meta.insert(text.mid(2, colon - 2), text.mid(colon + 2));
            } else if (text.startsWith(QLatin1String("time,"))) {
                ++headerRows;
            } else {
                rows.append(text.split(QLatin1Char(',')));
            }
        }
        return true;
    }
    // Every line ends in CRLF and every row has all its fields.
    bool complete() const
    {
        if (!tail.isEmpty() || raw.count('\n') != raw.count("\r\n"))
            return false;
        for (const QStringList &row : rows) {
            if (row.size() != Columns)
                return false;
        }
        return true;
    }
    QList<QStringList> rowsWithStatus(const QString &status) const
    {
        QList<QStringList> out;
        for (const QStringList &row : rows) {
            if (row.value(Status) == status)
                out.append(row);
        }
        return out;
    }
};
