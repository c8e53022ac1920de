// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The configuration of a private session bus that listens on `socketPath`: every user
// may connect (a test's desktop may run as another user, or inside a user namespace,
// whose credentials the bus cannot match, hence ANONYMOUS too) and everyone may watch.
// The bus starts services from the standard session directories with `activation`, and from
// `serviceDirectory` when one is given.
inline QString privateBusConfig(
    const QString &socketPath, bool activation = false, const QString &serviceDirectory = QString())
{
    return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  %2
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
        .arg(socketPath,
            (activation ? QStringLiteral("<standard_session_servicedirs/>") : QString())
                + (serviceDirectory.isEmpty()
                        ? QString()
                        : QStringLiteral("<servicedir>%1</servicedir>").arg(serviceDirectory)));
}
