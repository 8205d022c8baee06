#pragma once

#include "app/messageseam.h"

class QWidget;

// The real seam: a modal QMessageBox with one OK button.
class DialogMessages : public MessageSeam
{
public:
    explicit DialogMessages(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

protected:
    void present(const QString &text, MessageIcon icon, const QString &title) override;

private:
    QWidget *m_parent = nullptr;
};
