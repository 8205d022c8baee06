#pragma once

#include "tests/support/pseudoterminal.h"
#include "tests/support/unprivilegedrun.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// A device only root may open, for tests of what an ordinary user is told:
// root makes it, and the test runs again as nobody with its name.
namespace testsupport {

constexpr const char *rootDeviceVariable = "TH_ROOT_ONLY_DEVICE";

// As root: a pseudo-terminal given to root and `gid` with `mode`, and the
// current test run again as nobody, whose verdict is the test's.
inline UnprivilegedVerdict rerunWithRootDevice(gid_t gid, mode_t mode)
{
    UnprivilegedVerdict verdict;
    PseudoTerminal pty;
    if (!pty.isValid()) {
        verdict.message = "no pseudo-terminal";
        return verdict;
    }
    const QByteArray device = QFile::encodeName(pty.slaveName());
    if (::chown(device.constData(), 0, gid) != 0 || ::chmod(device.constData(), mode) != 0) {
        verdict.message = "cannot give " + device + " to root";
        return verdict;
    }
    qputenv(rootDeviceVariable, device);
    verdict = rerunCurrentTestUnprivileged();
    qunsetenv(rootDeviceVariable);
    return verdict;
}

// In the rerun: the device's name; empty when not run so.
inline QString rootDevice()
{
    return QFile::decodeName(qgetenv(rootDeviceVariable));
}

} // namespace testsupport

// Root hands the test over to nobody with the device and returns; nobody
// goes on past it.
#define TH_RERUN_WITH_ROOT_DEVICE(gid, mode)                                                       \
    do {                                                                                           \
        if (::geteuid() == 0) {                                                                    \
            const testsupport::UnprivilegedVerdict th_verdict =                                    \
                testsupport::rerunWithRootDevice((gid), (mode));                                   \
            if (th_verdict.kind == testsupport::UnprivilegedVerdict::Skipped)                      \
                QSKIP(th_verdict.message.constData());                                             \
            QVERIFY2(th_verdict.kind == testsupport::UnprivilegedVerdict::Passed,                  \
                     th_verdict.message.constData());                                              \
            return;                                                                                \
        }                                                                                          \
    } while (false)
