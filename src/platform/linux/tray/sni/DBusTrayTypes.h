// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The structures that StatusNotifierItem and com.canonical.dbusmenu send,
// each with the D-Bus signature it must have.
namespace platform::linux_impl {

// Where the session's StatusNotifierWatcher answers.
inline const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
inline const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// (iiay): one icon image, ARGB32 pixels in network byte order.
struct DBusImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;

    static DBusImage fromImage(const QImage &image);
};
using DBusImageList = QList<DBusImage>;

// (sa(iiay)ss): icon name, icon images, title, description.
struct DBusToolTip {
    QString iconName;
    DBusImageList iconPixmap;
    QString title;
    QString description;
};

// (ia{sv}av): a menu entry with its properties and, as variants, its children.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// aas: the key combinations of a shortcut, such as {{"Control", "r"}}.
using DBusMenuShortcut = QList<QStringList>;

// Makes the types above known to QtDBus; safe to call more than once.
void registerDBusTrayTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const DBusImage &image);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusImage &image);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusToolTip &toolTip);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event);

} // namespace platform::linux_impl

Q_DECLARE_METATYPE(platform::linux_impl::DBusImage)
Q_DECLARE_METATYPE(platform::linux_impl::DBusToolTip)
Q_DECLARE_METATYPE(platform::linux_impl::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(platform::linux_impl::DBusMenuItemProperties)
Q_DECLARE_METATYPE(platform::linux_impl::DBusMenuItemKeys)
Q_DECLARE_METATYPE(platform::linux_impl::DBusMenuEvent)
