#pragma once

#include "app/form.h"
#include "app/frmmain.h"
#include "serial/portnames.h"
#include "tests/fakes/recordingcommport.h"
#include "tests/window/recordingmessages.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "ui_frmmain.h"

// A window over a recording fake port, with comm.set in a temporary folder.
struct WindowFixture
{
    QTemporaryDir dir;
    RecordingCommPort port{PortNames(dir.path())};
    RecordingMessages messages;
    FrmMain window{port, messages, dir.path()};

    Form &f() { return window.form(); }
    Ui::frmMain &ui() { return window.ui(); }
    QString commSetPath() const { return dir.filePath(QStringLiteral("comm.set")); }

    void writeCommSet(const QByteArray &contents)
    {
        QFile file(commSetPath());
        file.open(QIODevice::WriteOnly);
        file.write(contents);
    }
    QByteArray commSet() const
    {
        QFile file(commSetPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Start-up as the tool does it, then a clean slate for the test's own calls.
    void start(const QByteArray &contents = "1,19200\r\n")
    {
        writeCommSet(contents);
        window.load();
        port.clearOps();
        port.device().clearOps();
        messages.clear();
    }
    // The operator picks entry `index` of the port list.
    void pickPort(int index)
    {
        ui().Combo1->setCurrentIndex(index);
        emit ui().Combo1->activated(index);
    }
    Lamp front() { return f().lamps.front(); }
    QString stateText() { return ui().txtState->toPlainText(); }
};
