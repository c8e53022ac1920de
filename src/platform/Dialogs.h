// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// The application's few windows: the About panel and modal alerts.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Brings the application to the front and shows the standard About panel.
    virtual void orderFrontStandardAboutPanel() = 0;
    // Shows a modal warning with one OK button and waits until it is dismissed.
    // Both texts are plain text. While one shows, another returns at once.
    virtual void runModalAlert(const QString &messageText, const QString &informativeText) = 0;
};

} // namespace platform
