#pragma once

#include "app/formstate.h"
#include "app/linkindicator.h"

#include <QString>

#include <array>

class CommPort;
class MessageSeam;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;
namespace Ui {
class frmMain;
}

// The controls the handlers use, control arrays indexed as on the form.
struct FormControls
{
    explicit FormControls(Ui::frmMain &ui);

    QWidget *PictureShow;
    QComboBox *Combo1;
    QComboBox *Combo2;
    QLineEdit *txtStationID;
    QLineEdit *txtFunID;
    QLineEdit *txtStartID;
    QLineEdit *txtDataLength;
    std::array<QLineEdit *, 2> txtValue;
    QLineEdit *txtCommand;
    QPlainTextEdit *txtState;
    QLabel *lblErrCounter;
    QLabel *lblCounter;
    QLineEdit *txtTimerSet;
    std::array<QLineEdit *, 4> txtsetValue;
    QLineEdit *txtTAdj;
    QLineEdit *txtHAdj;
    std::array<QLineEdit *, 2> txtSetID;
};

// Everything a handler may touch: the window's controls and state, the
// serial component, the message seam, the lamps and the polling timer.
struct Form
{
    FormControls c;
    FormState s;
    CommPort &MSComm1;
    MessageSeam &messages;
    LinkIndicator lamps;
    QTimer &Timer2;
    // Folder of comm.set (and of ports/ on POSIX systems).
    QString settingsDir;
};
