/*
 * Decides whether rows may be appended to an existing CSV file, and where its complete lines end.
 * examine() reads a block at the start to find and match the header row, then a block at the end
 * to check the line ends and the last complete row. The column count of the matched header carries
 * over from the first step to the second. The first difference found ends the examination with its
 * text in problem, so the other fields count only when problem is empty.
 */
#include "readings/existingrecord.h"

#include <QStringDecoder>

#include <algorithm>

namespace readings {

namespace {

constexpr int ShownHeaderChars = 80;

QByteArray readAt(QIODevice &in, qint64 offset, qint64 length)
{
    // A failed seek gives an empty array and a read may come back short, so callers compare the
    // size with what they asked for.
    if (!in.seek(offset))
        return QByteArray();
    return in.read(length);
}

// Why the bytes are not text, empty when they are. A UTF-8 sequence cut at
// the end is no fault: the look may end inside one.
QString notText(const QByteArray &bytes, qint64 offset)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        return QStringLiteral("it holds binary data (a NUL byte at byte %1)").arg(offset + nul);
    // Stateful: a sequence cut at the end waits for bytes that never come.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoding happens when the result is turned into a QString, so this otherwise unused text is
    // needed before hasError() can tell anything.
    const QString text = utf8.decode(bytes);
    Q_UNUSED(text);
    if (utf8.hasError())
        return QStringLiteral("it holds bytes that are not UTF-8 text");
    return QString();
}

// An LF without its CR, from `from` on.
bool bareLineFeed(const QByteArray &bytes, qsizetype from)
{
    for (qsizetype i = bytes.indexOf('\n', from); i >= 0; i = bytes.indexOf('\n', i + 1)) {
        if (i == 0 || bytes.at(i - 1) != '\r')
            return true;
    }
    return false;
}

// Fields of a CSV line, quotes honoured.
int fieldCount(const QByteArray &line)
{
    // The line a,"b,c",d has 3 fields. A doubled quote inside a quoted field flips the state twice
    // and so changes nothing; an empty line counts as one field.
    int fields = 1;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            ++fields;
    }
    return fields;
}

QString lineEnds()
{
    return QStringLiteral("its lines end with LF, not CRLF");
}

} // namespace

ExistingRecord ExistingRecord::examine(QIODevice &in, qint64 size,
                                       const std::vector<QByteArray> &headerRows)
{
    ExistingRecord result;
    // headerRows must hold at least one row, since front() of an empty vector is undefined.
    const QByteArray &headerRow = headerRows.front();
    int columns = fieldCount(headerRow);
    const auto refuse = [&result](const QString &problem) {
        result.problem = problem;
        return result;
    };

    // The start: "#" lines, then the header row.
    const QByteArray head = readAt(in, 0, std::min(size, LookBytes));
    if (head.size() != std::min(size, LookBytes))
        return refuse(QStringLiteral("it cannot be read: %1").arg(in.errorString()));
    QString problem = notText(head, 0);
    if (!problem.isEmpty())
        return refuse(problem);
    qsizetype headerEnd = -1;
    for (qsizetype pos = 0; pos < head.size();) {
        const qsizetype newline = head.indexOf('\n', pos);
        if (newline < 0)
            break;
        if (newline == pos || head.at(newline - 1) != '\r')
            return refuse(lineEnds());
        // Leaves out the CR as well as the LF, since the accepted rows are compared byte for byte
        // without line ends.
        const QByteArray line = head.mid(pos, newline - 1 - pos);
        pos = newline + 1;
        if (line.startsWith('#'))
            continue;
        const auto accepted = std::find(headerRows.begin(), headerRows.end(), line);
        if (accepted == headerRows.end()) {
            const QString shown = QString::fromUtf8(line);
            return refuse(QStringLiteral("its header row is \"%1\" (%2 columns); a record of this "
                                         "format has \"%3\" (%4 columns)")
                              .arg(shown.size() > ShownHeaderChars
                                       ? shown.left(ShownHeaderChars) + QStringLiteral("…")
                                       : shown)
                              .arg(fieldCount(line))
                              .arg(QString::fromLatin1(headerRow))
                              .arg(columns));
        }
        result.headerIndex = int(accepted - headerRows.begin());
        // An earlier format may have another number of columns, so the last row is measured
        // against the header this file really has.
        columns = fieldCount(line);
        headerEnd = pos;
        break;
    }
    // Also reached when "#" lines fill the whole first block, or when the header row has no line
    // end yet.
    if (headerEnd < 0)
        return refuse(QStringLiteral("it has no header row"));

    // The end: complete lines, then perhaps a row cut short by a crash.
    const qint64 tailStart = std::max<qint64>(headerEnd, size - LookBytes);
    // The tail never reaches back into the header. With the header ending at byte 200, a 10 KiB
    // file is read from 200 and a 100 KiB file from 36864, which is 64 KiB before its end.
    const QByteArray tail = readAt(in, tailStart, size - tailStart);
    if (tail.size() != size - tailStart)
        return refuse(QStringLiteral("it cannot be read: %1").arg(in.errorString()));
    // A look that starts inside a line starts with the next one.
    const qsizetype first = tailStart == headerEnd ? 0 : tail.indexOf('\n') + 1;
    // indexOf() gives -1 when there is no LF, which makes first 0.
    if (first == 0 && tailStart != headerEnd)
        return refuse(QStringLiteral("its last %1 KiB hold no line end").arg(LookBytes / 1024));
    problem = notText(tail.mid(first), tailStart + first);
    if (!problem.isEmpty())
        return refuse(problem);
    if (bareLineFeed(tail, first))
        return refuse(lineEnds());
    const qsizetype lastEnd = tail.lastIndexOf("\r\n");
    // With tailStart 200 and a tail of "1,2", CRLF, "3,", lastEnd is 3 and completeEnd 205,
    // leaving out the two bytes of the cut row. Without any row after the header it is the
    // header's end.
    result.completeEnd = lastEnd >= 0 ? tailStart + lastEnd + 2 : tailStart;
    if (lastEnd >= 0) {
        // The test for lastEnd > 0 matters: a start position of -1 would make lastIndexOf() search
        // from the end of the tail.
        const qsizetype lineStart = lastEnd > 0 ? tail.lastIndexOf('\n', lastEnd - 1) + 1 : 0;
        const QByteArray last = tail.mid(lineStart, lastEnd - lineStart);
        // A row that began before the tail is only partly here, so its fields are not counted.
        if (lineStart >= first && !last.isEmpty() && !last.startsWith('#') &&
            fieldCount(last) != columns)
            return refuse(QStringLiteral("its last row has %1 fields; a record of this format "
                                         "has %2")
                              .arg(fieldCount(last))
                              .arg(columns));
    }
    return result;
}

} // namespace readings
