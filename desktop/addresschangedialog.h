#pragma once

#include "desktop/portlease.h"
#include "scan/addresschanger.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// 修改设备地址: the guided address change with AddressChanger. Says that only
// one instrument may be on the line, finds the present address (the one
// given, or the address read when 当前地址 is 自动查询 or does not answer),
// writes the new one, and reports success only after a read at the new
// address; otherwise it says what is known and what to do. The port comes
// from the window through a PortLease, as for 查找设备.
class AddressChangeDialog : public QDialog
{
    Q_OBJECT
public:
    // port, baudRate and address: the window's COMn, rate and 地址 box (0 or
    // out of range: 自动查询).
    AddressChangeDialog(PortLease lease, int port, int baudRate, int address,
                        QWidget *parent = nullptr);
    ~AddressChangeDialog() override;

    // The wait for each answer beyond its wire time (default 100 ms).
    void setAllowanceMs(int ms) { m_allowanceMs = ms; }
    // The wait after the echo before the read at the new address (default 100 ms).
    void setSettleMs(int ms) { m_settleMs = ms; }

    bool isRunning() const;
    AddressChanger *changer() const { return m_changer.get(); }

    QComboBox *portBox() const { return m_port; }
    QComboBox *baudBox() const { return m_baud; }
    QSpinBox *currentAddressBox() const { return m_current; }
    QSpinBox *newAddressBox() const { return m_new; }
    QCheckBox *allAddressesBox() const { return m_allAddresses; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPlainTextEdit *stepLog() const { return m_log; }
    QLabel *resultLabel() const { return m_result; }

    // What the dialog says at the end: what is known, then what to do.
    static QString resultText(const AddressChangeResult &result, int baudRate);

public slots:
    void startChange();
    void cancelChange();

signals:
    // The instrument answered at the new address after the write.
    void addressChanged(int newAddress);
    // A changer is about to send its first request (see ScanDialog::scanStarted).
    void changeStarted(AddressChanger *changer);
    void changeFinished(const AddressChangeResult &result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onStep(AddressChanger::Step step);
    void onFinished(const AddressChangeResult &result);
    void note(const QString &line);
    void updateControls();

    PortLeaseHold m_lease;
    int m_allowanceMs = 100;
    int m_settleMs = 100;
    std::unique_ptr<AddressChanger> m_changer;

    QComboBox *m_port = nullptr;
    QComboBox *m_baud = nullptr;
    QSpinBox *m_current = nullptr;
    QSpinBox *m_new = nullptr;
    QCheckBox *m_allAddresses = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QLabel *m_result = nullptr;
};
