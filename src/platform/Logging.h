// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// One category per area. Debug messages are off unless asked for, e.g.
// QT_LOGGING_RULES="skylamp.*=true" or "skylamp.network.debug=true"; warnings
// are on and are kept for failures that nothing else on screen shows.
Q_DECLARE_LOGGING_CATEGORY(lcTray)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcAutostart)
Q_DECLARE_LOGGING_CATEGORY(lcNotify)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
