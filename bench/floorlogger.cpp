// th5061e-floor-logger: the least a program can do to read the instrument on
// a fixed interval and keep a record, for the bench to measure beside
// th5061e-log the same way (it takes th5061e-log's options and writes the
// same record columns). Plain POSIX, no Qt: an absolute-time sleep to each
// tick, the request written, one poll for the reply and one read, the row
// formatted with snprintf and written, fsync at most once a second; the
// descriptor opened as QSerialPort opens it (non-blocking, raw, VMIN 0).
// Built a second time as th5061e-floor-logger-qt, the same exchange driven by
// Qt's event loop instead (a precise QTimer, a QSocketNotifier, a deadline
// timer): the floor of any logger built on Qt.
//   th5061e-floor-logger -p PORT [--settings DIR] [-b 19200] [-i 50] -o FILE
//                        [--sync second|never] [--pace grid|after-answer]
// PORT without a slash is DIR/ports/PORT. Runs until SIGINT or SIGTERM;
// exit 0 then, 1 on a failure, 2 on a bad option.
// The two last options take the floor apart for the bench: --sync never
// leaves out the record's durability (no fsync), --pace after-answer sleeps
// the interval after each answer as mbpoll does instead of keeping the grid
// (with -o /dev/null the row costs its formatting and one write alone). The
// Qt-loop build keeps the grid and the sync.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#ifdef TH_FLOOR_QT_LOOP
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#endif

namespace {

#ifndef TH_FLOOR_QT_LOOP
// A signal handler can reach only a flag of static storage.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}
#endif

int fail(const std::string &message, int code = 1)
{
    std::fprintf(stderr, "th5061e-floor-logger: %s\n", message.c_str());
    return code;
}

bool number(const char *text, long low, long high, long *value)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

speed_t speedFor(long baud)
{
    switch (baud) {
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    default:
        return B0;
    }
}

std::int64_t nowNs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The record's time column: local time with milliseconds and the offset.
int timeText(char *out, std::size_t size)
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    const long offsetMin = local.tm_gmtoff / 60;
    const long absMin = offsetMin < 0 ? -offsetMin : offsetMin;
    return std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld",
                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, ts.tv_nsec / 1'000'000,
                         offsetMin < 0 ? '-' : '+', absMin / 60, absMin % 60);
}

double hundredths(const unsigned char *reply, int index)
{
    const int raw = (reply[3 + 2 * index] << 8) | reply[4 + 2 * index];
    return (raw > 20000 ? raw - 65536 : raw) / 100.0;
}

const unsigned char Request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
constexpr int ReplySize = 9;
constexpr std::int64_t AllowanceNs = 100'000'000;

// One record row for the exchange sent at sentNs; false when it cannot be written.
bool writeRow(int out, std::int64_t startNs, std::int64_t sentNs, std::int64_t doneNs,
              const unsigned char *reply, int got)
{
    char row[256];
    int n = timeText(row, sizeof row);
    const double elapsedS = double(sentNs - startNs) / 1e9;
    if (got >= ReplySize) {
        n += std::snprintf(row + n, sizeof row - std::size_t(n), ",%.3f,1,%.2f,%.2f,ok,%.2f,",
                           elapsedS, hundredths(reply, 0), hundredths(reply, 1),
                           double(doneNs - sentNs) / 1e6);
        for (int i = 0; i < got && n < int(sizeof row) - 3; ++i)
            n += std::snprintf(row + n, sizeof row - std::size_t(n), "%02X", reply[i]);
    } else {
        n += std::snprintf(row + n, sizeof row - std::size_t(n), ",%.3f,1,,,no_reply,,", elapsedS);
    }
    n += std::snprintf(row + n, sizeof row - std::size_t(n), "\r\n");
    return writeAll(out, row, std::size_t(n));
}

#ifdef TH_FLOOR_QT_LOOP
// The write end of the pipe a signal ends the Qt loop through.
volatile std::sig_atomic_t g_signalPipe = -1;

void onSignalToPipe(int)
{
    const char byte = 'x';
    (void)!::write(g_signalPipe, &byte, 1);
}

// The same exchange on Qt's event loop.
int runQtLoop(int argc, char *argv[], int line, int out, long periodMs, const std::string &port)
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot make a pipe");
    g_signalPipe = wake[1];
    struct sigaction action
    {
    };
    action.sa_handler = onSignalToPipe;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    QCoreApplication app(argc, argv);
    QSocketNotifier stop(wake[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QSocketNotifier readable(line, QSocketNotifier::Read);
    QTimer tick, deadline;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(int(periodMs));
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    const std::int64_t startNs = nowNs(CLOCK_MONOTONIC);
    std::int64_t sentNs = 0, lastSyncNs = startNs;
    unsigned char reply[64];
    int got = 0;
    bool open = false;
    int status = 0;
    const auto finish = [&] {
        const std::int64_t doneNs = nowNs(CLOCK_MONOTONIC);
        open = false;
        deadline.stop();
        if (!writeRow(out, startNs, sentNs, doneNs, reply, got)) {
            status = fail("cannot write the record");
            app.quit();
        }
        if (doneNs - lastSyncNs >= 1'000'000'000) {
            ::fsync(out);
            lastSyncNs = doneNs;
        }
    };
    const auto send = [&] {
        if (open)
            finish();
        if (!writeAll(line, reinterpret_cast<const char *>(Request), sizeof Request)) {
            status = fail("cannot write to " + port + ": " + std::strerror(errno));
            app.quit();
            return;
        }
        sentNs = nowNs(CLOCK_MONOTONIC);
        got = 0;
        open = true;
        deadline.start(int(AllowanceNs / 1'000'000));
    };
    QObject::connect(&tick, &QTimer::timeout, &app, send);
    QObject::connect(&deadline, &QTimer::timeout, &app, finish);
    QObject::connect(&readable, &QSocketNotifier::activated, &app, [&] {
        // Bytes outside an exchange are read and dropped, so the notifier rests.
        unsigned char stray[64];
        unsigned char *into = open ? reply + got : stray;
        const std::size_t room = open ? sizeof reply - std::size_t(got) : sizeof stray;
        const ssize_t r = ::read(line, into, room);
        if (r > 0 && open) {
            got += int(r);
            if (got >= ReplySize)
                finish();
        }
    });
    tick.start();
    send();
    app.exec();
    if (open)
        finish();
    ::fsync(out);
    return status;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    std::string port, settings = ".", record;
    long baud = 19200, periodMs = 50;
    bool syncs = true, grid = true;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return fail("option " + name + " needs a value", 2);
        const char *value = argv[i + 1];
        if (name == "-p") {
            port = value;
        } else if (name == "--settings") {
            settings = value;
        } else if (name == "-o") {
            record = value;
        } else if (name == "-b") {
            if (!number(value, 0, 1'000'000, &baud) || speedFor(baud) == B0)
                return fail("-b '" + std::string(value) + "': allowed are 4800, 9600, 19200", 2);
        } else if (name == "-i") {
            if (!number(value, 10, 60'000, &periodMs))
                return fail("-i '" + std::string(value) + "': allowed are 10 to 60000 ms", 2);
        } else if (name == "--sync") {
            if (std::strcmp(value, "second") != 0 && std::strcmp(value, "never") != 0)
                return fail("--sync '" + std::string(value) + "': allowed are second, never", 2);
            syncs = std::strcmp(value, "second") == 0;
        } else if (name == "--pace") {
            if (std::strcmp(value, "grid") != 0 && std::strcmp(value, "after-answer") != 0)
                return fail("--pace '" + std::string(value) + "': allowed are grid, after-answer",
                            2);
            grid = std::strcmp(value, "grid") == 0;
        } else {
            return fail(
                "unknown option " + name + " (allowed: -p --settings -b -i -o --sync --pace)", 2);
        }
    }
    if (port.empty() || record.empty())
        return fail("-p PORT and -o FILE are required", 2);
#ifdef TH_FLOOR_QT_LOOP
    if (!syncs || !grid)
        return fail("--sync never and --pace after-answer are for th5061e-floor-logger", 2);
#endif
    if (port.find('/') == std::string::npos)
        port = settings + "/ports/" + port;

    const int line = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0)
        return fail("cannot open " + port + ": " + std::strerror(errno));
    termios tio{};
    if (::tcgetattr(line, &tio) != 0)
        return fail("not a serial device: " + port);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speedFor(baud));
    ::cfsetospeed(&tio, speedFor(baud));
    if (::tcsetattr(line, TCSANOW, &tio) != 0 || ::tcflush(line, TCIOFLUSH) != 0)
        return fail("cannot set up " + port + ": " + std::strerror(errno));

    const int out = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return fail("cannot write " + record + ": " + std::strerror(errno));
    char row[256];
    int n = std::snprintf(row, sizeof row,
                          "# program: th5061e-floor-logger\r\n"
                          "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,"
                          "reply_hex\r\n");
    if (!writeAll(out, row, std::size_t(n)))
        return fail("cannot write " + record);

#ifdef TH_FLOOR_QT_LOOP
    const int status = runQtLoop(argc, argv, line, out, periodMs, port);
    ::close(out);
    ::close(line);
    return status;
#else
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const std::int64_t periodNs = std::int64_t(periodMs) * 1'000'000;
    const std::int64_t startNs = nowNs(CLOCK_MONOTONIC);
    std::int64_t tickNs = startNs, lastSyncNs = startNs;
    bool unsynced = false;
    while (!g_stop) {
        if (!writeAll(line, reinterpret_cast<const char *>(Request), sizeof Request))
            return fail("cannot write to " + port + ": " + std::strerror(errno));
        const std::int64_t sentNs = nowNs(CLOCK_MONOTONIC);
        unsigned char reply[64];
        int got = 0;
        while (got < ReplySize && !g_stop) {
            const std::int64_t leftNs = sentNs + AllowanceNs - nowNs(CLOCK_MONOTONIC);
            if (leftNs <= 0)
                break;
            pollfd p{line, POLLIN, 0};
            if (::poll(&p, 1, int((leftNs + 999'999) / 1'000'000)) <= 0)
                continue;
            const ssize_t r = ::read(line, reply + got, sizeof reply - std::size_t(got));
            if (r > 0)
                got += int(r);
        }
        const std::int64_t doneNs = nowNs(CLOCK_MONOTONIC);
        if (!writeRow(out, startNs, sentNs, doneNs, reply, got))
            return fail("cannot write " + record);
        unsynced = syncs;
        if (syncs && doneNs - lastSyncNs >= 1'000'000'000) {
            ::fsync(out);
            lastSyncNs = doneNs;
            unsynced = false;
        }

        if (!grid) {
            // mbpoll's pacing: the interval from the answer, however long the exchange took.
            const timespec pause{time_t(periodNs / 1'000'000'000), long(periodNs % 1'000'000'000)};
            if (!g_stop)
                ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            continue;
        }
        // The next tick on the grid; ticks already past are skipped.
        tickNs += periodNs;
        const std::int64_t now = nowNs(CLOCK_MONOTONIC);
        if (tickNs <= now)
            tickNs += ((now - tickNs) / periodNs + 1) * periodNs;
        const timespec at{time_t(tickNs / 1'000'000'000), long(tickNs % 1'000'000'000)};
        while (!g_stop &&
               ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    if (unsynced)
        ::fsync(out);
    ::close(out);
    ::close(line);
    return 0;
#endif
}
