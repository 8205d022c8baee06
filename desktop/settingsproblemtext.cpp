/*
 * Turns a settings file problem into user text by switching on its kind, with the stage picking
 * the wording where reading and writing end differently. When there is no problem the result is an
 * empty string. The Chinese texts go through one translation context, while the line for standard
 * error stays untranslated.
 */
#include "desktop/settingsproblemtext.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace settingsproblemtext {
namespace {

// These free functions have no QObject::tr(), so the context is named here; renaming it would miss
// the entries of existing translation files.
QString tr(const char *text)
{
    return QCoreApplication::translate("SettingsProblemText", text);
}

QString nameOf(const SettingsFileProblem &p)
{
    return QFileInfo(p.path).fileName();
}

} // namespace

QString brief(const SettingsFileProblem &p, Stage stage)
{
    const QString name = nameOf(p);
    switch (p.kind) {
    case SettingsFileProblem::Kind::None:
        return QString();
    case SettingsFileProblem::Kind::TooLarge:
        return stage == Stage::Reading
                   ? tr("%1 太大（%2 字节），未读取，使用默认设置").arg(name).arg(p.size)
                   : tr("%1 太大（%2 字节），设置未保存").arg(name).arg(p.size);
    case SettingsFileProblem::Kind::NotAFile:
        return stage == Stage::Reading ? tr("%1 不是普通文件，未读取，使用默认设置").arg(name)
                                       : tr("%1 不是普通文件，设置未保存").arg(name);
    case SettingsFileProblem::Kind::SymbolicLink:
        // The stage is not consulted: a link is worded as a failed save in both.
        return tr("%1 是符号链接，设置未保存").arg(name);
    }
    return QString();
}

QString detail(const SettingsFileProblem &p, Stage stage)
{
    switch (p.kind) {
    case SettingsFileProblem::Kind::None:
        return QString();
    case SettingsFileProblem::Kind::TooLarge:
        if (stage == Stage::Reading)
            return tr("%1 有 %2 字节，超过设置文件的上限（%3 字节），没有读取：程序按没有该文件时的"
                      "默认设置启动，本次运行也不写入它。请检查或删除该文件。")
                .arg(p.path)
                .arg(p.size)
                .arg(settingsfile::MaxSize);
        return tr("%1 有 %2 字节，超过设置文件的上限（%3 字节），没有写入；本次的设置只在本次运行"
                  "中有效。")
            .arg(p.path)
            .arg(p.size)
            .arg(settingsfile::MaxSize);
    case SettingsFileProblem::Kind::NotAFile:
        return tr("%1 不是普通文件（是文件夹、管道或设备），没有读写。").arg(p.path);
    case SettingsFileProblem::Kind::SymbolicLink:
        // Both values go in through a single arg() call, so a %2 that happens to be part of the
        // path is left as it stands.
        return tr("%1 是指向 %2 的符号链接。设置从不经由链接写入，以免改写链接所指的文件；"
                  "本次的设置没有保存。删除该链接后再保存一次。")
            .arg(p.path, p.linkTarget.isEmpty() ? tr("（不明）") : p.linkTarget);
    }
    return QString();
}

QString line(const SettingsFileProblem &p, Stage stage)
{
    if (p.ok())
        return QString();
    if (stage == Stage::Writing)
        return p.message() + QStringLiteral(": not saved");
    return p.message() + QStringLiteral(": not read; starting with defaults");
}

} // namespace settingsproblemtext
