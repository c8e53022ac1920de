// SPDX-License-Identifier: MIT
#include "platform/ApplicationMain.h"

#include "SLBuildConfig.h"
#include "platform/UserDefaults.h"
#include "platform/linux/autostart/XdgAutostartLoginItems.h"
#include "platform/linux/network/NetworkHTTPTransport.h"
#include "platform/linux/network/ProxyLookup.h"
#include "platform/linux/network/RouteReachability.h"
#include "platform/linux/notify/DBusUserNotifications.h"
#include "platform/linux/session/ApplicationActivation.h"
#include "platform/linux/session/DesktopApplication.h"
#include "platform/linux/session/DesktopWorkspace.h"
#include "platform/linux/session/DisplayAvailability.h"
#include "platform/linux/session/EventLoopCheckTimer.h"
#include "platform/linux/session/LogindSleepMonitor.h"
#include "platform/linux/session/MessageBoxDialogs.h"
#include "platform/linux/session/QuitSignals.h"
#include "platform/linux/session/SingleInstance.h"
#include "platform/linux/tray/NoTrayNotice.h"
#include "platform/linux/tray/SystemTrayStatusItem.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fontconfig/fontconfig.h>

namespace platform {

namespace {

int runApplication(int argc, char **argv, const DelegateFactory &makeDelegate)
{
    // Qt would abort with a core dump and a text about reinstalling.
    if (!linux_impl::displayIsAvailable()) {
        std::fputs("Skylamp needs a graphical desktop session (no display found).\n", stderr);
        return 1;
    }

    // The status icon is a glyph of an icon font. Finding that font loads fontconfig's
    // configuration first, which takes longer than anything else between the launch and
    // the icon: it loads on a thread of its own while Qt connects to the display.
    std::jthread fontConfiguration([] { FcInit(); });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skylamp"));
    QApplication::setApplicationVersion(QStringLiteral(SKYLAMP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(SKYLAMP_APPLICATION_ID));
    QApplication::setQuitOnLastWindowClosed(false);

    linux_impl::SingleInstance instance;
    const linux_impl::SingleInstance::Acquisition acquisition = instance.tryAcquire();
    if (acquisition == linux_impl::SingleInstance::Acquisition::Unavailable) {
        // Without a lock nothing keeps a second instance away: none is started.
        std::fprintf(stderr, "Skylamp cannot start: %s.\n", qPrintable(instance.failure()));
        return 1;
    }
    if (acquisition != linux_impl::SingleInstance::Acquisition::Acquired) {
        std::fputs("Skylamp is already running.\n", stderr);
        // On a desktop without a tray, the running instance then says again why the user
        // sees nothing of it.
        linux_impl::ApplicationActivation::activateRunningInstance();
        return 0;
    }

    linux_impl::DesktopApplication application;
    // A session's end or a Ctrl-C quits as the Quit item does.
    const linux_impl::QuitSignals quitSignals([&application] { application.terminate(); });
    linux_impl::SystemTrayStatusBar statusBar;
    linux_impl::MessageBoxDialogs dialogs;
    UserDefaults userDefaults;
    linux_impl::DBusUserNotifications notifications;
    linux_impl::NetworkHTTPTransport http;
    linux_impl::RouteReachability reachability;
    linux_impl::XdgAutostartLoginItems loginItems;
    linux_impl::LogindSleepMonitor sleep;
    linux_impl::DesktopWorkspace workspace;
    linux_impl::EventLoopCheckTimer checkTimer;
    const Services services {application, statusBar, dialogs, userDefaults, notifications, http, reachability,
        loginItems, sleep, workspace, checkTimer};

    std::unique_ptr<ApplicationDelegate> delegate = makeDelegate(services);
    // The icon is drawn from here on.
    fontConfiguration.join();
    delegate->awakeFromNib();
    // Notifications of their own, which a change of status does not withdraw.
    linux_impl::DBusUserNotifications noTrayNotifications;
    linux_impl::NoTrayNotice noTrayNotice(noTrayNotifications);
    const linux_impl::ApplicationActivation activation([&noTrayNotice] { noTrayNotice.remind(); });
    QTimer::singleShot(0, &app, [&delegate] { delegate->applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    delegate.reset();
    return status;
}

} // namespace

int applicationMain(int argc, char **argv, const DelegateFactory &makeDelegate)
{
    const int status = runApplication(argc, argv, makeDelegate);
    // Everything of Skylamp's own has ended. Qt 6.4's libproxy wrapper waits at exit for
    // its lookup, which a PAC server that never answers holds for good: the process
    // then ends without the exit handlers.
    if (linux_impl::ProxyLookup::lookupUnderWay()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace platform
