// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dialogs.h"

#include <QPointer>

class QMessageBox;

namespace platform::linux_impl {

class MessageBoxDialogs final : public Dialogs {
public:
    ~MessageBoxDialogs() override;
    void orderFrontStandardAboutPanel() override;
    void runModalAlert(const QString &messageText, const QString &informativeText) override;

private:
    // Deletes itself when closed, which nulls this pointer; the next request makes a new panel.
    QPointer<QMessageBox> m_about;
    // Lives on runModalAlert's stack: set only while that alert is open, and never to be deleted.
    QPointer<QMessageBox> m_alert;
};

} // namespace platform::linux_impl
