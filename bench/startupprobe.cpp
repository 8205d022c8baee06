/*
 * Measures start-up time by running this same executable again as a child process and reading one
 * figure back through a pipe on its standard output. measure() finds the executable's path and
 * calls spawnOnce() for each run; spawnOnce() passes the spawn moment as an argument, and
 * runChild(), the child's end, prints its first-paint time minus that moment. Both times must come
 * from the same clock, or the difference means nothing.
 */
#include "bench/startupprobe.h"

#include "bench/firstpaintwatcher.h"
#include "bench/monotonicclock.h"
#include "bench/toolwindow.h"

#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace startupprobe {
namespace {

// A child that has not painted by then is stuck, not slow.
constexpr int ChildLimitMs = 20000;

bool spawnOnce(const std::string &self, const std::string &settingsDir, ToolWindow::Kind kind,
               std::int64_t *sampleNs, std::string *error)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added, so the write end becomes the child's stdout
    // before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

    std::string name = "th5061e-bench";
    std::string sub = "startup-child";
    std::string dirFlag = "--dir";
    std::string dir = settingsDir;
    std::string windowFlag = "--window";
    std::string window = ToolWindow::kindName(kind);
    std::string spawnedFlag = "--spawned-ns";
    // Taken last before the spawn: the child's whole start counts.
    std::string spawned = std::to_string(monotonicNs());
    // posix_spawn wants mutable char pointers, hence the named strings above; they must outlive
    // the call.
    char *argv[] = {name.data(),        sub.data(),        dirFlag.data(),
                    dir.data(),         windowFlag.data(), window.data(),
                    spawnedFlag.data(), spawned.data(),    nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    // The parent's own write end is closed next: the read loop below meets end of file only when
    // no process holds that end open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns its error number, so the message is made from rc and not from errno.
    if (rc != 0) {
        ::close(pipeFds[0]);
        *error = std::string("cannot start the start-up child: ") + std::strerror(rc);
        return false;
    }
    std::string output;
    char buffer[256];
    ssize_t n = 0;
    // Reading to end of file comes before waitpid, so a child cannot block on a full pipe while
    // the parent waits for it to exit.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::size_t at = output.find("first_paint_ns=");
    // The figure alone is not enough: a child that met a message box prints its time and still
    // exits with 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        *error = "the start-up child failed: " + output;
        return false;
    }
    *sampleNs = std::atoll(output.c_str() + at + std::strlen("first_paint_ns="));
    return true;
}

} // namespace

// Samples taken before a failing run stay in samplesNs. With runs at 0 nothing is spawned and the
// result is true.
bool measure(const std::string &settingsDir, ToolWindow::Kind kind, int runs,
             std::vector<std::int64_t> *samplesNs, std::string *error)
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        *error = std::string("cannot find this executable: ") + std::strerror(errno);
        return false;
    }
    // readlink writes no terminating null, so the returned length sets the end of the string.
    const std::string self(path, static_cast<std::size_t>(length));
    for (int i = 0; i < runs; ++i) {
        std::int64_t sample = 0;
        if (!spawnOnce(self, settingsDir, kind, &sample, error))
            return false;
        samplesNs->push_back(sample);
    }
    return true;
}

int runChild(int argc, char **argv, const std::string &settingsDir, ToolWindow::Kind kind,
             std::int64_t spawnedNs)
{
    QApplication app(argc, argv);
    ToolWindow tool(QString::fromStdString(settingsDir), kind);
    FirstPaintWatcher watcher(&tool.topLevel());
    // Stays 1 until a first paint with no message recorded.
    int status = 1;
    QObject::connect(&watcher, &FirstPaintWatcher::firstPaint, &app, [&](qint64 paintedNs) {
        std::printf("first_paint_ns=%lld\n", static_cast<long long>(paintedNs - spawnedNs));
        std::fflush(stdout);
        status = tool.messages().shown.isEmpty() ? 0 : 1;
        if (status != 0)
            std::printf("message box at start-up: %s\n",
                        tool.messages().shown.join(QStringLiteral(" | ")).toUtf8().constData());
        QTimer::singleShot(0, &app, &QApplication::quit);
    });
    QTimer::singleShot(ChildLimitMs, &app, [&app] {
        std::printf("no paint within %d ms\n", ChildLimitMs);
        app.exit(1);
    });
    // Shown only after the watcher is connected, so an early paint is not missed.
    tool.loadAndShow();
    const int loop = app.exec();
    // A non-zero loop result, such as the 1 from the time limit, takes precedence over status.
    return loop != 0 ? loop : status;
}

} // namespace startupprobe
