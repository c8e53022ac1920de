// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

class Application;
class CheckTimer;
class Dialogs;
class HTTPTransport;
class NetworkReachability;
class SessionLoginItems;
class StatusBar;
class UserDefaults;
class UserNotifications;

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
    CheckTimer &checkTimer;
};

} // namespace platform
