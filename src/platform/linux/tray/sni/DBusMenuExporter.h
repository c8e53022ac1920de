// SPDX-License-Identifier: MIT
#pragma once

#include "platform/linux/tray/sni/DBusTrayTypes.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace platform {
class Menu;
class MenuItem;
} // namespace platform

namespace platform::linux_impl {

// The menu model as com.canonical.dbusmenu, for a tray host to draw. Entry ids
// are the model's positions counted from 1 (0 is the menu itself): the model
// only grows, so an id never changes its meaning. The object is exported by
// its owner, under the path that the item's Menu property names.
class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    // QtDBus finds a method's D-Bus types by the names its declaration spells, so
    // they are written out in full here.

    // Exports every entry of `menu` and follows its changes; null exports an empty menu.
    void setMenu(Menu *menu);
    void setIconThemePath(const QString &path);

    // A title as a dbusmenu label that shows it literally, on one line as
    // MenuItem::oneLineText lays it out: "_" marks an access key there, so it is doubled.
    static QString labelText(const QString &title);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const;

    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
        platform::linux_impl::DBusMenuLayoutItem &layout);
    Q_SCRIPTABLE QList<platform::linux_impl::DBusMenuItemProperties> GetGroupProperties(
        const QList<int> &ids, const QStringList &propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString &name);
    Q_SCRIPTABLE void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const QList<platform::linux_impl::DBusMenuEvent> &events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    Q_SCRIPTABLE void ItemsPropertiesUpdated(
        const QList<platform::linux_impl::DBusMenuItemProperties> &updatedProps,
        const QList<platform::linux_impl::DBusMenuItemKeys> &removedProps);
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);

private:
    MenuItem *entry(int id) const;
    bool knows(int id) const;
    QVariantMap properties(int id, const QStringList &names = {}) const;
    void entryAdded(MenuItem *item);
    void entryChanged(const MenuItem *item);
    // Changes of one turn of the event loop go out as one signal.
    void scheduleFlush();
    void flush();
    bool clicked(int id);
    void refuseUnknownId(int id);

    QPointer<Menu> m_menu;
    QString m_iconThemePath;
    uint m_revision = 1;
    bool m_layoutChanged = false;
    bool m_flushScheduled = false;
    QList<int> m_changedIds;
    // What hosts were last told of each entry, so an update names exactly what changed.
    QHash<int, QVariantMap> m_published;
};

} // namespace platform::linux_impl
