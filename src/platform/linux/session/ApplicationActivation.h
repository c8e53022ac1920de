// SPDX-License-Identifier: MIT
#pragma once

#include "SLBuildConfig.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform::linux_impl {

// How a second start reaches the running instance before it exits: the running one owns
// the application's id as a name on the session bus and answers org.freedesktop.Application's
// Activate there, as a D-Bus activatable application would. Any peer on the bus may call it;
// `activated` decides what a call is worth.
class ApplicationActivation final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationActivation(std::function<void()> activated,
        const QDBusConnection &bus = QDBusConnection::sessionBus(),
        QString applicationId = QStringLiteral(SKYLAMP_APPLICATION_ID));
    ~ApplicationActivation() override;

    // From a second start: asks the instance that runs on `bus` to activate, and waits a
    // moment for its answer. False when none answered.
    static bool activateRunningInstance(const QDBusConnection &bus = QDBusConnection::sessionBus(),
        const QString &applicationId = QStringLiteral(SKYLAMP_APPLICATION_ID));
    // The object path that desktop entries derive from the application id.
    static QString objectPath(const QString &applicationId);

    // org.freedesktop.Application.Activate; the platform data (a startup id) is not needed.
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);

private:
    std::function<void()> m_activated;
    QDBusConnection m_bus;
    QString m_path;
};

} // namespace platform::linux_impl
