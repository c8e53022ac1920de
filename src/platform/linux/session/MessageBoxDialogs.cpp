// SPDX-License-Identifier: MIT
#include "platform/linux/session/MessageBoxDialogs.h"

#include "SLBuildConfig.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>

namespace platform::linux_impl {
namespace {

// The installed icon theme's icon, on the About panel and the alerts; none when run from a
// build. Looked up with the first window: reading the icon theme at launch would hold up
// the tray icon.
void useApplicationIcon()
{
    static const bool set = [] {
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(SKYLAMP_APPLICATION_ID)));
        return true;
    }();
    Q_UNUSED(set)
}

} // namespace

MessageBoxDialogs::~MessageBoxDialogs()
{
    delete m_about;
}

void MessageBoxDialogs::orderFrontStandardAboutPanel()
{
    useApplicationIcon();
    if (!m_about) {
        m_about = new QMessageBox(QMessageBox::Information, QStringLiteral("About Skylamp"),
            QStringLiteral("Skylamp"), QMessageBox::Ok);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
        m_about->setTextFormat(Qt::PlainText);
        m_about->setInformativeText(
            QStringLiteral("Version %1\n\nShows the state of GitHub's status service in the system tray.")
                .arg(QStringLiteral(SKYLAMP_VERSION)));
        m_about->setModal(false);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void MessageBoxDialogs::runModalAlert(const QString &messageText, const QString &informativeText)
{
    // One alert at a time: its event loop delivers the clicks that come meanwhile, and
    // each would open another alert inside it. A second one raises the first instead.
    if (m_alert) {
        m_alert->raise();
        m_alert->activateWindow();
        return;
    }
    useApplicationIcon();
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Skylamp"), messageText, QMessageBox::Ok);
    m_alert = &alert;
    // Plain text for both labels: the texts are never read as markup.
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(informativeText);
    // Qt 6.4's setTextFormat reaches the main label only; the informative label
    // stays AutoText and would render a text that looks like markup.
    if (auto *label = alert.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    alert.exec();
}

} // namespace platform::linux_impl
