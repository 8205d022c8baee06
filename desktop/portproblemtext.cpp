#include "desktop/portproblemtext.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace portproblemtext {
namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PortProblemText", text);
}

} // namespace

QString brief(int port, const PortProblem &p)
{
    const QString name = QStringLiteral("COM") + QString::number(port);
    switch (p.kind) {
    case PortProblem::Kind::None:
        return tr("%1 打不开：现在又能打开了，请再选一次").arg(name);
    case PortProblem::Kind::NoSuchDevice:
        return tr("%1 打不开：设备不存在").arg(name);
    case PortProblem::Kind::PermissionDenied:
        return tr("%1 打不开：没有权限（%2 组）").arg(name, p.group);
    case PortProblem::Kind::Busy:
        return p.holder.isEmpty() ? tr("%1 打不开：被其他程序占用").arg(name)
                                  : tr("%1 打不开：被占用（%2）").arg(name, p.holder);
    case PortProblem::Kind::Other:
        break;
    }
    return tr("%1 打不开：%2").arg(name, p.reason.isEmpty() ? tr("原因不明") : p.reason);
}

QString detail(const PortProblem &p)
{
    // Which link was missing, before why the device it fell back to failed.
    if (!p.missingLink.isEmpty()) {
        PortProblem fallback = p;
        fallback.missingLink.clear();
        return tr("没有链接 %1，因此 %2 打开的是 %3。")
                   .arg(p.missingLink, QFileInfo(p.missingLink).fileName(), p.device) +
               detail(fallback);
    }
    switch (p.kind) {
    case PortProblem::Kind::None:
        return tr("%1 现在可以打开，请再选一次端口。").arg(p.device);
    case PortProblem::Kind::NoSuchDevice:
        if (!p.linkTarget.isEmpty())
            return tr("%1 不存在：它是指向 %2 的链接，而 %2 不存在。适配器没有插上，或插在别处？"
                      "可在 工具 → 串口映射… 中重新指定。")
                .arg(p.device, p.linkTarget);
        if (!p.reason.isEmpty())
            return tr("%1 不存在（%2）。").arg(p.device, p.reason);
        return tr("%1 不存在。适配器没有插上？可在 工具 → 串口映射… 中查看本机的串口设备。")
            .arg(p.device);
    case PortProblem::Kind::PermissionDenied:
        if (p.groupMayOpen)
            return tr("本用户不能读写 %1，它属于 %2 组。解决：sudo usermod -aG %2 $USER，"
                      "然后重新登录。")
                .arg(p.device, p.group);
        return tr("本用户不能读写 %1，它属于 %2 组，而该组也不能读写。解决：先用 udev 规则给该组"
                  "读写权限，再 sudo usermod -aG %2 $USER，然后重新登录。")
            .arg(p.device, p.group);
    case PortProblem::Kind::Busy:
        if (!p.holder.isEmpty())
            return tr("%1 正被其他程序占用（%2）。关闭它后再选一次端口。").arg(p.device, p.holder);
        return tr("%1 正被其他程序占用。关闭它后再选一次端口。").arg(p.device);
    case PortProblem::Kind::Other:
        break;
    }
    return tr("%1 打不开：%2。").arg(p.device, p.reason.isEmpty() ? tr("原因不明") : p.reason);
}

} // namespace portproblemtext
