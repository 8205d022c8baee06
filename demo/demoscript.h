#pragma once

#include <QObject>
#include <QString>

class FrmMain;
class PrintedMessages;

// The main job through the window's own buttons: one single read, then a
// few seconds of polling; then a screenshot and a report of the window.
class DemoScript : public QObject
{
    Q_OBJECT
public:
    DemoScript(FrmMain &window, PrintedMessages &messages, QString shotPath, int pollMs);

    void start();
    // 0 when the window shows a connected instrument and no message box.
    int result() const { return m_result; }

signals:
    void finished();

private:
    void afterSingleRead();
    void finish();
    void report() const;

    FrmMain &m_window;
    PrintedMessages &m_messages;
    QString m_shotPath;
    int m_pollMs;
    int m_result = 1;
};
