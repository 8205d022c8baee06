#pragma once

#include <QWidget>

class DesktopSettings;
class QTextBrowser;

// 使用说明: the user guide built into the program, in a window of its own.
class UserGuideWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *GeometryName = "userGuide";
    static constexpr const char *Resource = ":/docs/user-guide.md";

    explicit UserGuideWindow(DesktopSettings &settings, QWidget *parent = nullptr);

    QTextBrowser *browser() const { return m_browser; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    DesktopSettings &m_settings;
    QTextBrowser *m_browser;
};
