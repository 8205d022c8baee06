/*
 * Shows the built-in Markdown guide in a browser that fills a separate top-level window, and
 * carries the window's geometry between the settings and the screen: read in the constructor,
 * stored on each hide.
 */
#include "desktop/userguidewindow.h"

#include "desktop/desktopsettings.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

UserGuideWindow::UserGuideWindow(DesktopSettings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window), m_settings(settings), m_browser(new QTextBrowser(this))
{
    setWindowTitle(tr("使用说明"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    m_browser->setOpenExternalLinks(true);
    // The guide names its pictures as they lie beside it in docs/.
    m_browser->setSearchPaths({QStringLiteral(":/docs")});

    QFile guide(QString::fromLatin1(Resource));
    if (guide.open(QIODevice::ReadOnly))
        m_browser->setMarkdown(QString::fromUtf8(guide.readAll()));
    else
        m_browser->setPlainText(tr("使用说明不可用。"));

    resize(640, 560);
    // Comes after resize(), so 640 by 560 stands when restoreGeometry() rejects the stored bytes.
    restoreGeometry(m_settings.windowGeometry(QString::fromLatin1(GeometryName)));
}

void UserGuideWindow::hideEvent(QHideEvent *event)
{
    m_settings.setWindowGeometry(QString::fromLatin1(GeometryName), saveGeometry());
    QWidget::hideEvent(event);
}
