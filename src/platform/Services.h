// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

class Application;
class CheckTimer;
class Dialogs;
class HTTPTransport;
class NetworkReachability;
class SessionLoginItems;
class SleepMonitor;
class StatusBar;
class UserDefaults;
class UserNotifications;
class Workspace;

// The platform services that the delegate is built with. The application main
// owns the real ones for the life of the process; tests hand in fakes.
struct Services {
    Application &application;
    StatusBar &statusBar;
    Dialogs &dialogs;
    UserDefaults &userDefaults;
    UserNotifications &userNotifications;
    HTTPTransport &http;
    NetworkReachability &reachability;
    SessionLoginItems &loginItems;
    SleepMonitor &sleep;
    Workspace &workspace;
    CheckTimer &checkTimer;
};

} // namespace platform
