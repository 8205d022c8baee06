#pragma once

#include "serial/portcatalog.h"

#include <QDialog>
#include <QList>
#include <QTimer>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
struct PortLinkResult;

// 串口映射: every serial device the system has, what COM1 to COM16 reach
// now, and assigning a device to a COMn (a link ports/COMn in the settings
// folder) or removing that link. While shown, the lists follow adapters
// plugged in or out: the catalog is read every second and the tables are
// rebuilt only when something changed.
class PortMapDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 1000;
    // Below this polling period an FTDI latency timer above 1 ms shows.
    static constexpr int FastPollingMs = 100;

    enum DeviceColumns
    {
        PathColumn,
        DescriptionColumn,
        ManufacturerColumn,
        SerialColumn,
        VidPidColumn,
        ByIdColumn,
        UseColumn,
        AccessColumn,
        LatencyColumn,
        DeviceColumnCount
    };
    enum MappingColumns
    {
        PortColumn,
        OpensColumn,
        TargetColumn,
        ReachesColumn,
        MappingColumnCount
    };

    // settingsDir: the folder of comm.set, which holds ports/.
    explicit PortMapDialog(QString settingsDir, QWidget *parent = nullptr);
    // With a catalog of the caller's (taken over), e.g. over a fake tree.
    PortMapDialog(QString settingsDir, std::unique_ptr<PortCatalog> catalog,
                  QWidget *parent = nullptr);
    ~PortMapDialog() override;

    // The window's polling period in ms; 0 or less when it is not polling.
    void setPollingPeriodMs(int ms);

    QTableWidget *deviceTable() const { return m_devices; }
    QTableWidget *mappingTable() const { return m_mappings; }

public slots:
    // Reads the catalog again; the tables change only when something did.
    void refresh();

signals:
    // The tables were rebuilt from a changed catalog.
    void listsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void fillDevices();
    void fillMappings();
    void updateHints();
    void updateButtons();
    void assignSelected();
    void removeChosen();
    void showResult(const PortLinkResult &result);
    int chosenPort() const;
    QString selectedDevice() const;
    QString deviceLabel(const QString &path) const;
    QString accessText(const PortCatalog::Device &device) const;

    QString m_settingsDir;
    std::unique_ptr<PortCatalog> m_catalog;
    QList<PortCatalog::Device> m_deviceList;
    QList<PortCatalog::Mapping> m_mappingList;
    bool m_listed = false;
    int m_pollingPeriodMs = 0;
    QTimer m_poll;

    QTableWidget *m_devices = nullptr;
    QTableWidget *m_mappings = nullptr;
    QLabel *m_hints = nullptr;
    QComboBox *m_port = nullptr;
    QPushButton *m_assign = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_status = nullptr;
};
