/*
 * Shows each message in a modal box and returns only once the user has closed it.
 */
#include "app/dialogmessages.h"

#include <QMessageBox>

void DialogMessages::present(const QString &text, MessageIcon icon, const QString &title)
{
    QMessageBox box(icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, m_parent);
    box.exec();
}
