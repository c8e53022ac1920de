// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QList>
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
// keep the caller's event loop turning, so the item may live in the same process,
// and fail with a NoReply error when no reply has come within 20 s.
class StatusNotifierClient final {
public:
    // `item` as a watcher lists it: "<service>/<object path>".
    StatusNotifierClient(const QDBusConnection &bus, const QString &item);

    // The IconPixmap property, or another of its type, one image for each size offered.
    QList<QImage> iconPixmaps(const QString &name = QStringLiteral("IconPixmap"));
    // The one of them that is `side` pixels wide, or a null image.
    QImage iconPixmap(int side, const QString &name = QStringLiteral("IconPixmap"));
    // A property of the item, or with `interface` com.canonical.dbusmenu, of its menu.
    std::optional<QVariant> property(const QString &name, const QString &interface = QString());
    // The D-Bus signature of the value a property has on the bus.
    QString propertySignature(const QString &name, const QString &interface = QString());
    std::optional<DBusMenuEntry> layout(
        int parentId = 0, int recursionDepth = -1, const QStringList &propertyNames = {});
    // The ToolTip property's title and text.
    std::optional<std::pair<QString, QString>> toolTip();
    bool aboutToShow(int id);
    bool event(int id, const QString &eventId);
    // A click on the visible top-level entry that a host shows as `shownLabel`.
    bool click(const QString &shownLabel);
    // Calls a method of the item, or of its menu when `menu` is set.
    std::optional<QDBusMessage> callItem(const QString &member, const QVariantList &arguments);
    std::optional<QDBusMessage> callMenu(const QString &member, const QVariantList &arguments);
    QString introspect(const QString &path);
    QString service() const { return m_service; }
    QString menuPath();
    QString error() const { return m_error; }
    // The D-Bus name of the last error, such as org.freedesktop.DBus.Error.UnknownMethod.
    QString errorName() const { return m_errorName; }

    // The items a StatusNotifierWatcher on `bus` holds, as "service/path".
    static QStringList registeredItems(const QDBusConnection &bus);
    // A dbusmenu label as a host shows it: "__" is a literal "_", and a single
    // "_" marks the next character as the access key and is not shown.
    static QString shownLabel(const QString &label);

private:
    std::optional<QDBusMessage> call(QDBusMessage message);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QString m_menuPath;
    QString m_error;
    QString m_errorName;
};
