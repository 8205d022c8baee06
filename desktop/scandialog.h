#pragma once

#include "desktop/portlease.h"
#include "scan/scanresult.h"

#include <QDialog>

#include <memory>

class DeviceScanner;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;
class SerialDevice;

// 查找设备: finds the instruments on a port at all four rates with
// DeviceScanner and lists them; 使用此设备 hands the chosen one to the window.
class ScanDialog : public QDialog
{
    Q_OBJECT
public:
    enum ResultColumns
    {
        BaudColumn,
        AddressColumn,
        TemperatureColumn,
        HumidityColumn,
        FoundByColumn,
        ResultColumnCount
    };

    // port: the window's COMn (1 to 16), chosen at first; baudRate: the
    // window's rate, tried first.
    ScanDialog(PortLease lease, int port, int baudRate, QWidget *parent = nullptr);
    ~ScanDialog() override;

    // The wait for each answer beyond its wire time (default 50 ms).
    void setAllowanceMs(int ms) { m_allowanceMs = ms; }

    bool isScanning() const;
    // The scan under way or the last one; null before the first.
    DeviceScanner *scanner() const { return m_scanner.get(); }

    QComboBox *portBox() const { return m_port; }
    QCheckBox *allAddressesBox() const { return m_allAddresses; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *useButton() const { return m_use; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *statusLabel() const { return m_status; }
    QTableWidget *resultsTable() const { return m_results; }
    QListWidget *faultList() const { return m_faults; }

    // The words the dialog shows for a fault and for a find's way.
    static QString faultText(const ScanFault &fault);
    static QString foundByText(FoundBy foundBy);

public slots:
    void startScan();
    void cancelScan();

signals:
    // 使用此设备 on a result row; the dialog then closes.
    void useDevice(int baudRate, int address);
    // A scanner is about to send its first request: connect to its tracker()
    // to see the transactions (the diagnostics window, say).
    void scanStarted(DeviceScanner *scanner);
    void scanFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onProgress(const ScanProgress &progress);
    void onFound(const ScanHit &hit);
    void onFinished();
    void updateButtons();
    void useSelected();

    PortLeaseHold m_lease;
    int m_baudRate;
    int m_allowanceMs;
    std::unique_ptr<DeviceScanner> m_scanner;

    QComboBox *m_port = nullptr;
    QCheckBox *m_allAddresses = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_use = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QTableWidget *m_results = nullptr;
    QListWidget *m_faults = nullptr;
};
