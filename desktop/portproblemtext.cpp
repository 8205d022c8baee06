/*
 * Words an already diagnosed port problem in Chinese, going only by the fields of the PortProblem
 * passed in; no device is touched here. The short form names the port by number, the long form
 * names the device path and adds a remedy. Both switch on the kind and share the helpers that word
 * the device type and who has access. Kind::Other breaks out to the last return, which so also
 * serves a value outside the enumeration.
 */
#include "desktop/portproblemtext.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace portproblemtext {
namespace {

// Free functions have no class context for translation, so one is given by name; translation files
// must use the same "PortProblemText" or the source text is shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("PortProblemText", text);
}

QString thing(PortProblem::Thing what)
{
    switch (what) {
    case PortProblem::Thing::RegularFile:
        return tr("普通文件");
    case PortProblem::Thing::Folder:
        return tr("文件夹");
    case PortProblem::Thing::NamedPipe:
        return tr("命名管道");
    case PortProblem::Thing::Socket:
        return tr("套接字");
    case PortProblem::Thing::BlockDevice:
        return tr("块设备");
    case PortProblem::Thing::OtherCharacterDevice:
        return tr("不是终端的设备");
    case PortProblem::Thing::Other:
        break;
    }
    return tr("别的东西");
}

// Who may open a device no group opens for this user.
QString whoMay(const PortProblem &p)
{
    return p.ownedByRoot ? tr("只有 root") : tr("只有其所有者 %1 和 root").arg(p.owner);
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
        // Tested before the group is named, since naming a group here would suggest that joining
        // it helps.
        if (p.rootOnly)
            return tr("%1 打不开：没有权限（%2 能打开）").arg(name, whoMay(p));
        return tr("%1 打不开：没有权限（%2 组）").arg(name, p.group);
    case PortProblem::Kind::Busy:
        return p.holder.isEmpty() ? tr("%1 打不开：被其他程序占用").arg(name)
                                  : tr("%1 打不开：被占用（%2）").arg(name, p.holder);
    case PortProblem::Kind::NotSerialDevice:
        return tr("%1 打不开：不是串口设备（%2）").arg(name, thing(p.what));
    case PortProblem::Kind::Other:
        break;
    }
    return tr("%1 打不开：%2").arg(name, p.reason.isEmpty() ? tr("原因不明") : p.reason);
}

// Within a kind the more specific fields are tried first, and the plainest wording is left for
// when they are empty.
QString detail(const PortProblem &p)
{
    // Which link was missing, before why the device it fell back to failed.
    if (!p.missingLink.isEmpty()) {
        // The copy has missingLink cleared, so the call below goes one level deep and then
        // explains the device itself. With missingLink ending in ports/COM3 and device /dev/ttyS2,
        // the text first says that COM3 opened /dev/ttyS2 for want of the link.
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
        if (p.rootOnly)
            return tr("本用户不能读写 %1（所有者 %2，%3 组，权限 "
                      "%4）：%5能打开它，加入用户组也无济于事。"
                      "解决：用 udev 规则放行，例如像本软件包的 70-th5061e-serial.rules 对常见 USB "
                      "串口适配器那样加 TAG+=\"uaccess\"（登录的用户即可打开），或用 "
                      "GROUP=\"dialout\", MODE=\"0660\"，再 sudo usermod -aG dialout $USER，"
                      "然后重新登录。")
                .arg(p.device, p.owner, p.group, p.modeText(), whoMay(p));
        if (p.groupMayOpen)
            return tr("本用户不能读写 %1，它属于 %2 组。解决：sudo usermod -aG %2 $USER，"
                      "然后重新登录。")
                .arg(p.device, p.group);
        // Neither root-only nor open to the group: joining the group alone would change nothing,
        // so the rule comes first.
        return tr("本用户不能读写 %1，它属于 %2 组，而该组也不能读写。解决：先用 udev 规则给该组"
                  "读写权限，再 sudo usermod -aG %2 $USER，然后重新登录。")
            .arg(p.device, p.group);
    case PortProblem::Kind::Busy:
        if (!p.holder.isEmpty())
            return tr("%1 正被其他程序占用（%2）。关闭它后再选一次端口。").arg(p.device, p.holder);
        return tr("%1 正被其他程序占用。关闭它后再选一次端口。").arg(p.device);
    case PortProblem::Kind::NotSerialDevice:
        return tr("%1 是%2，不是串口设备。可在 工具 → 串口映射… 中把该端口指向真正的串口设备。")
            .arg(p.device, thing(p.what));
    case PortProblem::Kind::Other:
        break;
    }
    return tr("%1 打不开：%2。").arg(p.device, p.reason.isEmpty() ? tr("原因不明") : p.reason);
}

} // namespace portproblemtext
