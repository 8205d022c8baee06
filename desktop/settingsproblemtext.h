#pragma once

#include "common/settingsfile.h"

#include <QString>

// Why a file of the settings folder was not read or not written, for the
// status bar (a short line and its tooltip, in Chinese) and for standard
// error (one line in English).
namespace settingsproblemtext {

enum class Stage
{
    Reading, // at start: the run goes on with defaults
    Writing  // a save: the value holds for this run only
};

// e.g. "comm.set 是符号链接，设置未保存".
QString brief(const SettingsFileProblem &problem, Stage stage);
// The whole path, where a link points, and what to do.
QString detail(const SettingsFileProblem &problem, Stage stage);
// e.g. "/x/comm.set is a symbolic link to /y; settings are never written
// through a link: not saved".
QString line(const SettingsFileProblem &problem, Stage stage);

} // namespace settingsproblemtext
