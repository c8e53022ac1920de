// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

// One entry of an exported com.canonical.dbusmenu layout.
struct DBusMenuEntry {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuEntry> children;

    // Each property with the default that the dbusmenu protocol gives it.
    QString type() const
    {
        return properties.value(QStringLiteral("type"), QStringLiteral("standard")).toString();
    }
    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    bool isVisible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    bool isEnabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    QString toggleType() const { return properties.value(QStringLiteral("toggle-type")).toString(); }
    int toggleState() const { return properties.value(QStringLiteral("toggle-state"), -1).toInt(); }
    // The key combinations of the shortcut, each written "Control+R".
    QStringList shortcut() const;
};

// Talks to a StatusNotifierItem and its menu the way a tray host does. Calls
// keep the caller's event loop turning, so the item may live in the same process.
class StatusNotifierClient final {
public:
    // `item` as a watcher lists it: "<service>/<object path>".
    StatusNotifierClient(const QDBusConnection &bus, const QString &item);

    // The IconPixmap property, one image for each size offered.
    QList<QImage> iconPixmaps();
    // The ToolTip property's title and text.
    std::optional<std::pair<QString, QString>> toolTip();
    std::optional<DBusMenuEntry> layout();
    bool aboutToShow(int id);
    bool event(int id, const QString &eventId);
    bool activate(const QPoint &position);
    QString error() const { return m_error; }

    // A dbusmenu label as a host shows it: "__" is a literal "_", and a single
    // "_" marks the next character as the access key and is not shown.
    static QString shownLabel(const QString &label);

private:
    std::optional<QVariant> property(const QString &name);
    std::optional<QDBusMessage> call(QDBusMessage message);
    QString menuPath();

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QString m_menuPath;
    QString m_error;
};
