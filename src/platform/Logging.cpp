// SPDX-License-Identifier: MIT
#include "platform/Logging.h"

// Defines the logging categories, one per area, each letting messages of info level and above
// through by default.
Q_LOGGING_CATEGORY(lcTray, "skylamp.tray", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "skylamp.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAutostart, "skylamp.autostart", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotify, "skylamp.notify", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "skylamp.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "skylamp.session", QtInfoMsg)
