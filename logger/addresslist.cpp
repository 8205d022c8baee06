/*
 * Converts between the text form of a bus address list and a vector of addresses. Parsing splits
 * at commas, matches each part as a number or range, and stops at the first fault with a message;
 * the writer joins neighbouring values back into ranges. Both keep the order given and sort
 * nothing.
 */
#include "logger/addresslist.h"
#include "common/programmessage.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace {

constexpr int MinAddress = 1;
constexpr int MaxAddress = 247;

const char *const Allowed = "allowed: 1 to 247, a list such as 1,2,7 or ranges such as 1-35";

} // namespace

std::optional<std::vector<quint8>> parseAddressList(const QString &text, QString *error)
{
    static const QRegularExpression item(
        QStringLiteral("^\\s*([0-9]+)(?:\\s*-\\s*([0-9]+))?\\s*$"));
    // Writes through error without a test, so callers must pass a valid pointer. A successful
    // parse leaves it as it was.
    const auto fail = [&](const QString &why) {
        *error = why + QStringLiteral("; ") + QLatin1String(Allowed);
        return std::nullopt;
    };
    std::vector<quint8> addresses;
    std::array<bool, 256> seen{};
    // An empty text still yields one empty part, which is refused below, so a successful result
    // holds at least one address.
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch())
            return fail(part.trimmed().isEmpty()
                            ? QStringLiteral("%1 has an empty entry").arg(quoted(text))
                            : QStringLiteral("%1 is not a whole number or a range")
                                  .arg(quoted(part.trimmed())));
        // Many digits overflow to 0 here, which the range check then refuses.
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // Both ends are checked before the loop below uses them as an index and narrows them to
        // quint8. A value of 0 may come from overflow, so the message then quotes the typed text
        // instead of the number.
        for (const int value : {first, last}) {
            if (value < MinAddress || value > MaxAddress)
                return fail(QStringLiteral("%1 is out of range")
                                .arg(value == 0 ? quoted(part.trimmed()) : QString::number(value)));
        }
        if (last < first)
            return fail(QStringLiteral("%1 runs backwards").arg(quoted(part.trimmed())));
        for (int a = first; a <= last; ++a) {
            // Overlaps count as duplicates too: "1-3,2" fails on address 2.
            if (seen[std::size_t(a)])
                return fail(QStringLiteral("address %1 is given twice").arg(a));
            seen[std::size_t(a)] = true;
            addresses.push_back(quint8(a));
        }
    }
    return addresses;
}

QString addressListText(const std::vector<quint8> &addresses)
{
    QStringList parts;
    std::size_t i = 0;
    while (i < addresses.size()) {
        std::size_t j = i;
        // The sum is computed as int, so 255 + 1 does not wrap round to 0.
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        // For 1,2,3,7 the first run has i = 0 and j = 2 and becomes "1-3"; a pair such as 1,2 is
        // written out singly.
        if (j - i >= 2) {
            parts << QStringLiteral("%1-%2").arg(addresses[i]).arg(addresses[j]);
        } else {
            for (std::size_t k = i; k <= j; ++k)
                parts << QString::number(addresses[k]);
        }
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}
