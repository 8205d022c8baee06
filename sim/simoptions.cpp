/*
 * Turns the simulator's command line into a SimOptions value. parse() lets QCommandLineParser
 * split the arguments, settles help and version first, then checks each given option and collects
 * the values in a local result that reaches the caller only after every check has passed. The
 * value parsers return an empty optional and a reason on bad input, and parse() puts the option's
 * name in front of that reason. commandHelp() builds the list of standard input commands, which
 * closes the help text and also answers the simulator's own help command.
 */
#include "simoptions.h"

#include "ptylink.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// Upper bound for both rate options; --line-baud is then narrowed further to the rates that
// PtyLink can set.
constexpr int MaxBaud = 4000000;

// Compares in 64 bits before narrowing, so 4294967297 is refused as too high instead of wrapping
// to 1. Base 10 is fixed, so "0x10" is an error and not 16.
std::optional<int> parseInt(const QString &text, int low, int high)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

// The result keeps the order of the text: "7,1-3" gives 7, 1, 2, 3. An empty part, as in "1,,2" or
// in an empty text, matches no item and fails the whole list, so a returned list holds at least
// one address.
std::optional<QList<quint8>> SimOptions::parseAddresses(const QString &text, QString *error)
{
    // The second group takes part only for a range. Three digits at most keep toInt() from
    // overflowing; a number such as 300 passes here and is left to the checks below.
    static const QRegularExpression item(
        QStringLiteral("^\\s*([0-9]{1,3})\\s*(?:-\\s*([0-9]{1,3})\\s*)?$"));
    // Returns std::nullopt itself, which converts to the function's own optional type. A null
    // error only loses the reason.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QList<quint8> addresses;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch())
            return fail(QStringLiteral("'%1' is not an address or a range: give 1 to 247, a "
                                       "list like 1,2,7 or ranges like 1-3")
                            .arg(part.trimmed()));
        const int low = match.captured(1).toInt();
        // A single address becomes a range of one, "5" being 5 to 5, so the same checks and loop
        // serve both forms.
        const int high = match.hasCaptured(2) ? match.captured(2).toInt() : low;
        // Testing one bound on each end is enough because the next check refuses high < low: "0-5"
        // and "240-250" stop here, while "9-3" goes on and is reported as running backwards.
        if (low < 1 || high > 247)
            return fail(
                QStringLiteral("'%1' is outside the bus addresses 1 to 247").arg(part.trimmed()));
        if (high < low)
            return fail(QStringLiteral("the range '%1' runs backwards").arg(part.trimmed()));
        for (int address = low; address <= high; ++address) {
            // Also sees what earlier parts added, so "1-3,2" fails at 2.
            if (addresses.contains(static_cast<quint8>(address)))
                return fail(QStringLiteral("address %1 is given twice").arg(address));
            addresses.append(static_cast<quint8>(address));
        }
    }
    return addresses;
}

// Computes whole microseconds from the digits without floating point, so "0.5" is exactly 500. The
// text is not trimmed and needs a digit before the point: " 2" and ".5" are refused.
std::optional<qint64> SimOptions::parseTurnaround(const QString &text, QString *error)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,7})(?:\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch m = form.match(text);
    // Stays -1 when the form does not match, so a malformed text and a value above the limit share
    // the one error below.
    qint64 us = -1;
    if (m.hasMatch()) {
        // Pads on the right so that the digits count thousandths: "2.5" gives "500" and 2 * 1000 +
        // 500 = 2500 us, where a bare 5 would mean 2.005 ms. Without a fraction the padding alone
        // gives "000".
        const QString fraction = m.captured(2).leftJustified(3, QLatin1Char('0'));
        us = m.captured(1).toLongLong() * 1000 + fraction.toLongLong();
    }
    // The limit is compared in microseconds, 1000 * 1000 = 1000000: "1000" still passes and
    // "1000.001" does not.
    if (us < 0 || us > qint64(MaxTurnaroundMs) * 1000) {
        *error = QStringLiteral("'%1': the turnaround must be 0 to %2 ms, with up to three "
                                "decimals (2, 0.5)")
                     .arg(text)
                     .arg(MaxTurnaroundMs);
        return std::nullopt;
    }
    return us;
}

// Takes single addresses only, no ranges. parse() does not compare them with --address; the
// simulator looks a delay up by the answering instrument's own address, so an entry has no effect
// unless an answer carries that address.
std::optional<QMap<quint8, int>> SimOptions::parseLateAddresses(const QString &text, QString *error)
{
    // Seven digits at most fit an int, so toInt() cannot overflow before the limits are checked.
    static const QRegularExpression item(
        QStringLiteral("^\\s*([0-9]{1,3})\\s*:\\s*([0-9]{1,7})\\s*$"));
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QMap<quint8, int> delays;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch())
            return fail(QStringLiteral("'%1' is not ADDRESS:MS, e.g. 1:150").arg(part.trimmed()));
        const int address = match.captured(1).toInt();
        const int ms = match.captured(2).toInt();
        if (address < 1 || address > 247)
            return fail(QStringLiteral("'%1': the address must be 1 to 247").arg(part.trimmed()));
        // Only the upper bound needs a test, as the pattern lets no minus sign through.
        if (ms > FaultMode::MaxLateMs)
            return fail(QStringLiteral("'%1': the delay must be 0 to %2 ms")
                            .arg(part.trimmed())
                            .arg(FaultMode::MaxLateMs));
        // QMap::insert() would replace the earlier delay without notice, so "1:150,1:40" is
        // refused instead.
        if (delays.contains(quint8(address)))
            return fail(QStringLiteral("address %1 is given twice").arg(address));
        delays.insert(quint8(address), ms);
    }
    return delays;
}

// Tries hex first, then decimal. "0xFF38", "65336" and "-200" all give the same register value,
// since 65536 - 200 = 65336 = 0xFF38.
std::optional<quint16> SimOptions::parseRegister(const QString &text, QString *error)
{
    // Four hex digits cannot exceed 0xFFFF, so this form needs no range check. It takes no sign
    // either.
    static const QRegularExpression hexForm(QStringLiteral("^0[xX]([0-9a-fA-F]{1,4})$"));
    static const QRegularExpression decimalForm(QStringLiteral("^-?[0-9]{1,6}$"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch hex = hexForm.match(trimmed);
    if (hex.hasMatch())
        return static_cast<quint16>(hex.captured(1).toUInt(nullptr, 16));
    // Negative values are stored as value + 65536 and must land in the
    // register range that reads as negative (20001 and above).
    if (decimalForm.match(trimmed).hasMatch()) {
        // Six digits always fit an int; the real limits follow.
        const int value = trimmed.toInt();
        // At the edges -45535 gives 20001 and -1 gives 65535. One step lower, -45536 would give
        // 20000, which no longer reads as negative. Values from 0 up are stored as they are, even
        // above 20000.
        if (value >= -45535 && value <= 65535)
            return static_cast<quint16>(value < 0 ? value + 65536 : value);
    }
    if (error)
        *error = QStringLiteral("'%1' is not a register value: give 0 to 65535, 0x0000 to 0xFFFF, "
                                "or hundredths from -45535 to -1")
                     .arg(trimmed);
    return std::nullopt;
}

QString SimOptions::commandHelp()
{
    // The mode list wrapped under its command, within 80 columns.
    const QString indent(15, QLatin1Char(' '));
    // column is the width of the line being built, counted from the left edge with the indent
    // included, so it has to be kept in step with each piece added to modes.
    QString modes;
    int column = indent.size();
    // Works on whole modes, so a line break falls between two of them and never inside one.
    for (const QString &mode : FaultMode::synopsis().split(QStringLiteral(", "))) {
        // The 3 stands for the ", " before the mode and a "," that may follow it. At column 60 a
        // mode of 16 characters still fits, 60 + 16 + 3 = 79, and one of 17 goes to the next line.
        // The first mode is never wrapped.
        if (!modes.isEmpty() && column + mode.size() + 3 > 79) {
            modes += QLatin1String(",\n") + indent;
            column = indent.size();
        } else if (!modes.isEmpty()) {
            modes += QLatin1String(", ");
            column += 2;
        }
        modes += mode;
        column += mode.size();
    }
    // The loop indents only the lines after a break, so %2 indents the first one here. One arg()
    // call fills in both markers, so the text inserted for one is not searched for the other.
    return QStringLiteral("Lines read on standard input:\n"
                          "  fault MODE   switch the fault mode, one of:\n"
                          "%2%1\n"
                          "  values T H   report temperature T and humidity H from now on\n"
                          "               (decimals, -200 to 200), at every address\n"
                          "  ramp T H S   move from the values reported now to T and H in a\n"
                          "               straight line over S seconds, then hold them\n"
                          "  hangup       pull the line at once\n"
                          "  reopen       create a new pseudo-terminal and point the link at it\n"
                          "  stats        print the request counters\n"
                          "  state        print address, display limits and fault mode\n"
                          "  help         print this list\n"
                          "  quit         end the simulator\n"
                          "End of input does not end the simulator; SIGINT, SIGTERM and SIGHUP do.")
        .arg(modes, indent);
}

// Writes *options only when it returns Status::Run; with the other results the caller's options
// keep their old values and *message holds the text to show.
SimOptions::Status SimOptions::parse(const QStringList &arguments, SimOptions *options,
                                     QString *message)
{
    QCommandLineParser parser;
    // Each arg() call replaces the lowest marker still left, so the calls must stay in the order
    // of the numbers. commandHelp() goes last, as later calls would search its text for markers
    // too. The noise gap is held in microseconds and shown in milliseconds, hence the division.
    parser.setApplicationDescription(
        QStringLiteral(
            "Simulated TH5061E instrument on a pseudo-terminal (Modbus RTU).\n\n"
            "It answers at its bus address: 03 reads of registers 0 and 1 (temperature and\n"
            "humidity in hundredths), 06 writes of the display limits 0x0A00, 0x0A02,\n"
            "0x0A04, 0x0A06 and of the address register 0x0B00 (new address in the low\n"
            "byte). At 0xFA it answers the limit writes and the address query 0x25.\n"
            "A request ends where its function's length says (0x0F, 0x10 and 0x17 by\n"
            "their byte count) or, for a function of no known length, after 3.5\n"
            "characters of silence at the line's rate (--baud, else the rate the tool\n"
            "set). Requests with a bad CRC or for other addresses (broadcast 0 too) get\n"
            "no answer; the others, of any function, are counted and get exception 01\n"
            "(function: 07, 0x11, 0x10, 0x2B...), 02 (register) or 03 (value). Once\n"
            "listening it prints 'th5061e-sim: ready LINK -> /dev/pts/N'; on exit and on\n"
            "'stats' 'th5061e-sim: received=N answered=M'.\n\n"
            "Fault modes:\n"
            "  none         answer correctly\n"
            "  badcrc       flip the last byte of every answer\n"
            "  garbage      send %1 pseudo-random bytes instead of the answer\n"
            "  short        send only the first %2 bytes of the answer\n"
            "  silent       do not answer\n"
            "  late MS      answer MS milliseconds late (late:MS on the command line)\n"
            "  hangup       close the pseudo-terminal at the next request instead of\n"
            "               answering and remove the link; the mode then falls back to\n"
            "               none, and 'reopen' plugs a new pseudo-terminal in\n"
            "  wrongaddr    answer well-formed but from the next bus address: the\n"
            "               request's address + 1 (247 wraps to 1; for 0xFA the\n"
            "               instrument's own address + 1)\n"
            "  exception N  answer every request with exception code N, 1 to 255\n"
            "               (decimal or 0x hex; exception:N on the command line) and\n"
            "               carry nothing out\n"
            "  ffff         answer measurement reads with 0xFFFF in every register\n"
            "  noise        answer, then send %3 to %4 pseudo-random bytes (with --baud\n"
            "               %5 ms after the answer's wire time)\n\n%6")
            .arg(FaultMode::GarbageLength)
            .arg(FaultMode::ShortLength)
            .arg(FaultMode::MinNoiseLength)
            .arg(FaultMode::MaxNoiseLength)
            .arg(FaultMode::NoiseGapUs / 1000)
            .arg(commandHelp()));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Symbolic link to the slave side, e.g. DIR/ports/COM1 (folder created, "
                       "stale link replaced)."),
        QStringLiteral("PATH"));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("Bus address, 1 to 247 (default 1). A list like 1,2,7 or ranges like 1-3 "
                       "put one instrument on the line at each, with its own values and limits; "
                       "a request at 0xFA is answered by each in turn, in this order."),
        QStringLiteral("N"));
    const QCommandLineOption noBroadcastRead(
        QStringLiteral("no-broadcast-read"),
        QStringLiteral("Leave the address query 0xFA 0x25 unanswered (it is still counted as "
                       "received)."));
    const QCommandLineOption temp(
        QStringLiteral("temp"),
        QStringLiteral("Fix register 0: raw 0..65535 or 0xFF38, or hundredths like -200."),
        QStringLiteral("X"));
    const QCommandLineOption hum(QStringLiteral("hum"),
                                 QStringLiteral("Fix register 1, as for --temp."),
                                 QStringLiteral("X"));
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("Pace like a real line at 8N1: an answer starts once the request's bytes "
                       "would have arrived and takes its own wire time plus 3.5 characters "
                       "of silence."),
        QStringLiteral("RATE"));
    const QCommandLineOption lineBaud(
        QStringLiteral("line-baud"),
        QStringLiteral("Answer only while the tool's side of the line is set to RATE, as an "
                       "instrument at that rate would; bytes sent at another rate are lost. A "
                       "standard rate such as 9600 or 19200."),
        QStringLiteral("RATE"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Fault mode at start (default none)."),
                                   QStringLiteral("MODE"));
    const QCommandLineOption lateAddress(
        QStringLiteral("late-address"),
        QStringLiteral("Answer at ADDRESS MS milliseconds late, on top of any fault mode; "
                       "several as 1:150,7:40. The line still carries one answer at a time, "
                       "so a later answer waits behind a late one."),
        QStringLiteral("ADDRESS:MS"));
    const QCommandLineOption turnaround(
        QStringLiteral("turnaround"),
        QStringLiteral("Start each answer MS milliseconds (up to three decimals, 0 to %1) after "
                       "the request's last byte, and hand it over as its own last byte lands, "
                       "leaving the silence after it to the master, as an instrument that "
                       "answers within MS does. With --baud both are paced at that rate.")
            .arg(MaxTurnaroundMs),
        QStringLiteral("MS"));
    const QCommandLineOption logTimes(
        QStringLiteral("log-times"),
        QStringLiteral("Write one line per received request: monotonic microseconds and the "
                       "request in hex."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, link, address, noBroadcastRead, temp, hum, baud, lineBaud,
                       fault, lateAddress, turnaround, logTimes});

    // The common way out for errors, adding the hint to every reason in one place.
    auto fail = [message](const QString &text) {
        *message = text + QStringLiteral("\nTry --help.");
        return Status::Error;
    };

    // QCommandLineParser::parse() only reports unknown options and missing values, where process()
    // would print and end the program itself. That leaves output and exit code to the caller.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Comes before the values are checked, so "--help --baud x" still shows the help. An unknown
    // option next to --help has already failed above. With both --help and --version, help wins.
    if (parser.isSet(help)) {
        *message = parser.helpText();
        return Status::ShowHelp;
    }
    // TH5061E_VERSION has to be a string literal, because it is joined to its neighbours at
    // compile time.
    if (parser.isSet(version)) {
        *message = QStringLiteral("th5061e-sim " TH5061E_VERSION "\n");
        return Status::ShowVersion;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));

    // Starts with the defaults of the struct, which stay in force for options not given.
    SimOptions result;
    if (parser.isSet(link)) {
        result.linkPath = parser.value(link);
        // An empty linkPath means no link at all, so "--link=" would otherwise pass as if the
        // option had been left out.
        if (result.linkPath.isEmpty())
            return fail(QStringLiteral("--link needs a path"));
    }
    QString error;
    if (parser.isSet(address)) {
        const auto value = parseAddresses(parser.value(address), &error);
        if (!value)
            return fail(QStringLiteral("--address: ") + error);
        // Replaces the default list instead of adding to it: "--address 5" leaves no instrument at
        // 1.
        result.addresses = *value;
    }
    result.answerAddressRead = !parser.isSet(noBroadcastRead);
    if (parser.isSet(temp)) {
        // Can go straight into result: if it is empty, the error return below discards result as a
        // whole.
        result.temperature = parseRegister(parser.value(temp), &error);
        if (!result.temperature)
            return fail(QStringLiteral("--temp: ") + error);
    }
    if (parser.isSet(hum)) {
        result.humidity = parseRegister(parser.value(hum), &error);
        if (!result.humidity)
            return fail(QStringLiteral("--hum: ") + error);
    }
    if (parser.isSet(baud)) {
        // Starts at 1 because 0 in SimOptions::baud stands for no pacing, which is asked for by
        // leaving the option out.
        const auto value = parseInt(parser.value(baud), 1, MaxBaud);
        if (!value)
            return fail(QStringLiteral("--baud must be 1 to %1, not '%2'")
                            .arg(MaxBaud)
                            .arg(parser.value(baud)));
        result.baud = *value;
    }
    if (parser.isSet(lineBaud)) {
        const auto value = parseInt(parser.value(lineBaud), 1, MaxBaud);
        // The order matters: *value may be read only once value is known to be set. A number
        // within the range that is not a settable rate gets the same message, with the accepted
        // rates listed.
        if (!value || !PtyLink::settableRates().contains(*value)) {
            QStringList rates;
            for (const int rate : PtyLink::settableRates())
                rates.append(QString::number(rate));
            return fail(QStringLiteral("--line-baud must be one of %1, not '%2'")
                            .arg(rates.join(QStringLiteral(", ")), parser.value(lineBaud)));
        }
        result.lineBaud = *value;
    }
    if (parser.isSet(fault)) {
        const auto mode = FaultMode::parse(parser.value(fault), &error);
        if (!mode)
            return fail(QStringLiteral("--fault: ") + error);
        result.fault = *mode;
    }
    if (parser.isSet(lateAddress)) {
        const auto value = parseLateAddresses(parser.value(lateAddress), &error);
        if (!value)
            return fail(QStringLiteral("--late-address: ") + error);
        result.lateAddresses = *value;
    }
    if (parser.isSet(turnaround)) {
        // A turnaround of "0" is a set optional holding 0 and differs from none:
        // Simulator::schedule() picks its timing rule by whether the optional is set.
        result.turnaroundUs = parseTurnaround(parser.value(turnaround), &error);
        if (!result.turnaroundUs)
            return fail(QStringLiteral("--turnaround: ") + error);
    }
    if (parser.isSet(logTimes)) {
        result.logTimesPath = parser.value(logTimes);
        // Simulator::start() opens a log only for a non-empty path, so an empty name would
        // silently log nothing.
        if (result.logTimesPath.isEmpty())
            return fail(QStringLiteral("--log-times needs a file name"));
    }
    *options = result;
    return Status::Run;
}
