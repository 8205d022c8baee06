/*
 * Brings the serial port up from the saved file, from a pick in the port list, or from the save
 * button. Form_Load reads the stored port and rate, prepares MSComm1, then selects the matching
 * list entries and goes on to Combo1_Click, which opens the port. cmdCom_Click shares
 * switchToSelectedPort and openPort with it, but takes the rate from Combo2 and writes both values
 * to the file. The fields of f.s carry port, rate and readiness between these calls. The order
 * matters: close, set the port number, apply the line settings, open.
 */
#include "app/portsetup.h"

#include "app/commsetfile.h"
#include "app/form.h"
#include "app/messageseam.h"
#include "common/numberreading.h"
#include "serial/commport.h"

#include <QComboBox>
#include <QLineEdit>

namespace portsetup {
namespace {

QString lineSettings(qint16 rate)
{
    // No parity, eight data bits and one stop bit are fixed; a rate of 9600 gives "9600,N,8,1".
    return QString::number(rate) + QStringLiteral(",N,8,1");
}

// Steps 1 to 4 shared by the port selection and the save. False when no
// port is picked (the message has been shown and the port is closed).
bool switchToSelectedPort(Form &f)
{
    if (f.MSComm1.portOpen())
        f.MSComm1.setPortOpen(false);
    const int index = f.c.Combo1->currentIndex();
    if (index < 0) {
        f.messages.show(QStringLiteral("请选择端口"));
        return false;
    }
    // List rows count from 0 and ports from 1, so the first row selects port 1.
    f.MSComm1.setCommPort(index + 1);
    f.s.CommNum = static_cast<qint16>(f.MSComm1.commPort());
    return true;
}

void openPort(Form &f)
{
    // A failed open is not reported here: the next read finds the port closed.
    f.MSComm1.setPortOpen(true);
    OpenOnComm(f);
    f.s.PortReady = -1;
}

// Every step but the selection; false at the first step that fails.
bool prepareFromFile(Form &f)
{
    f.c.PictureShow->setVisible(true);
    const commset::Fields fields = commset::read(commset::pathIn(f.settingsDir));
    if (!fields.port)
        return false;
    // Stored before the rate is checked, so the error message in Form_Load can name this port even
    // when the rate is missing.
    f.s.CommNum = *fields.port;
    if (!fields.rate)
        return false;
    f.s.CommRate = *fields.rate;
    f.c.txtStationID->setText(QStringLiteral("1"));

    CommPort &p = f.MSComm1;
    // The chain stops at the first setter that refuses, and the later ones are then not called.
    const bool prepared = p.setCommPort(f.s.CommNum) && p.setInputMode(CommPort::InputModeBinary) &&
                          p.setInputLen(0) && p.setInBufferCount(0) && p.setOutBufferCount(0) &&
                          p.setSThreshold(0) && p.setRThreshold(1) &&
                          p.setInputMode(CommPort::InputModeBinary);
    if (!prepared)
        return false;
    // Replaced before the settings text is built; Form_Load then looks for 9600 in the rate list
    // too.
    if (f.s.CommRate == 0)
        f.s.CommRate = 9600;
    return p.setSettings(lineSettings(f.s.CommRate));
}

} // namespace

void Form_Load(Form &f)
{
    if (!prepareFromFile(f)) {
        f.messages.show(QStringLiteral("请检查串口端口,串口端口") + QString::number(f.s.CommNum) +
                            QStringLiteral("无法打开!"),
                        MessageIcon::None, QStringLiteral("VOKA系统出错提示"));
        f.s.PortReady = 0;
        return;
    }
    // Looks at no more than the first four rates and does not stop at a match, so of two equal
    // entries the later one stays selected.
    for (int i = 0; i < 4 && i < f.c.Combo2->count(); ++i) {
        const std::optional<double> rate = numbers::readDouble(f.c.Combo2->itemText(i));
        if (rate && *rate == f.s.CommRate)
            f.c.Combo2->setCurrentIndex(i);
    }
    const QString wanted = QStringLiteral("COM") + QString::number(f.s.CommNum);
    for (int i = 0; i < f.c.Combo1->count(); ++i) {
        if (f.c.Combo1->itemText(i) == wanted) {
            // Setting the selection raises the list's Click, which opens the port.
            f.c.Combo1->setCurrentIndex(i);
            Combo1_Click(f);
            break;
        }
    }
}

void Combo1_Click(Form &f)
{
    if (!switchToSelectedPort(f))
        return;
    f.MSComm1.setSettings(lineSettings(f.s.CommRate));
    if (f.MSComm1.portOpen())
        return;
    openPort(f);
}

void cmdCom_Click(Form &f)
{
    if (!switchToSelectedPort(f))
        return;
    const int rateIndex = f.c.Combo2->currentIndex();
    const QString rateText = f.c.Combo2->itemText(rateIndex >= 0 ? rateIndex : 0);
    // The upper limit 32767 is the largest qint16, so the cast loses nothing; text that gives no
    // rate leaves CommRate as it was.
    if (const std::optional<std::int64_t> rate = numbers::readFloor(rateText, 0, 32767))
        f.s.CommRate = static_cast<qint16>(*rate);
    f.MSComm1.setSettings(lineSettings(f.s.CommRate));
    if (f.MSComm1.portOpen()) {
        f.messages.show(QStringLiteral("所选的串行端口已被其他设备所使用!"),
                        MessageIcon::Exclamation, QStringLiteral("系统信息"));
        return;
    }
    openPort(f);
    if (!commset::write(commset::pathIn(f.settingsDir), f.s.CommNum, f.s.CommRate)) {
        f.messages.show(QStringLiteral("串口设置保存失败,无法写入comm.set!"),
                        MessageIcon::Exclamation, QStringLiteral("系统提示"));
        return;
    }
    f.messages.show(QStringLiteral("串口设置保存成功"), MessageIcon::None,
                    QStringLiteral("系统提示"));
}

void OpenOnComm(Form &f)
{
    if (!f.MSComm1.setRThreshold(1))
        return;
    f.MSComm1.setInputMode(CommPort::InputModeBinary);
}

void CloseOnComm(Form &f)
{
    if (!f.MSComm1.setRThreshold(0))
        return;
    f.MSComm1.setInputMode(CommPort::InputModeBinary);
}

qint16 ReadModule(int, int, int, int)
{
    return 0;
}

} // namespace portsetup
