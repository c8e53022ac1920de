// SPDX-License-Identifier: MIT
#pragma once

#include "platform/linux/tray/sni/DBusTrayTypes.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>

class QDBusServiceWatcher;

namespace platform {
class Menu;
}

namespace platform::linux_impl {

class DBusMenuExporter;

// Skylamp's icon as an org.kde.StatusNotifierItem of its own, with its menu as
// com.canonical.dbusmenu. The item is a menu (ItemIsMenu) and has no Activate
// method: a host that calls Activate gets UnknownMethod and opens the menu, and
// hosts that read ItemIsMenu open it on a left click by themselves.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(platform::linux_impl::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(platform::linux_impl::DBusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(platform::linux_impl::DBusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(platform::linux_impl::DBusToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItem(
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Puts the item on the bus and registers it with the watcher, now and each time a
    // watcher appears again; false when the bus refused the item's name or objects.
    bool publish();
    // Takes the item off the bus; the watcher then drops it.
    void withdraw();
    // The name the item is registered under, "org.kde.StatusNotifierItem-<pid>-<n>".
    QString serviceName() const { return m_serviceName; }

    void setImage(const QImage &image);
    void setMenu(Menu *menu);
    // A themed icon that hosts draw instead of the pixmap; empty names none.
    void setIconName(const QString &name);
    // A directory that hosts add to the icon theme's search path for IconName.
    void setIconThemePath(const QString &path);
    // Both plain text; the text goes out as markup that shows it literally.
    void setToolTip(const QString &title, const QString &text);
    // Plain text as tooltip markup: "&", "<" and ">" as entities, line breaks kept.
    static QString toolTipMarkup(const QString &text);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("skylamp"); }
    QString title() const { return QStringLiteral("Skylamp"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return m_iconName; }
    QString iconThemePath() const { return m_iconThemePath; }
    DBusImageList iconPixmap() const { return m_pixmaps; }
    QString emptyName() const { return QString(); }
    DBusImageList noImages() const { return {}; }
    DBusToolTip toolTip() const;
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const;

    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString &orientation);
    Q_SCRIPTABLE void ProvideXdgActivationToken(const QString &token);

signals:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString &status);
    Q_SCRIPTABLE void NewIconThemePath(const QString &iconThemePath);

private slots:
    void registerAgainIfDropped(const QString &item);

private:
    void registerWithWatcher();

    QDBusConnection m_bus;
    QString m_serviceName;
    DBusMenuExporter *m_menuExporter = nullptr;
    QDBusServiceWatcher *m_watcherOwner = nullptr;
    bool m_published = false;
    int m_registrationsAfterDrop = 0;
    QString m_iconName;
    QString m_iconThemePath;
    QString m_toolTipTitle = QStringLiteral("Skylamp");
    QString m_toolTipText;
    DBusImageList m_pixmaps;
};

} // namespace platform::linux_impl
