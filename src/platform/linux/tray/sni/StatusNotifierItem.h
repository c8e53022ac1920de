// SPDX-License-Identifier: MIT
#pragma once

#include "platform/StatusItem.h"
#include "platform/linux/tray/sni/DBusTrayTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

class QDBusServiceWatcher;

namespace platform {
class Menu;
}

namespace platform::linux_impl {

class DBusMenuExporter;

// Skylamp's icon as an org.kde.StatusNotifierItem of its own, with its menu as
// com.canonical.dbusmenu. The item is a menu (ItemIsMenu): hosts that read that open the
// menu on a left click by themselves. Hosts that call Activate whatever ItemIsMenu says
// get the activate handler's answer, and an error when it has none, on which some of
// them open the menu.
class StatusNotifierItem final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    // The interface as hosts read it, written out because it leaves Activate out: GNOME
    // Shell's AppIndicator extension looks for that method in it and, when it is there,
    // opens its menu only after the double-click time and calls Activate on a double click.
    // tst_tray_item_sni compares it with the properties.
    Q_CLASSINFO("D-Bus Introspection",
        "  <interface name=\"org.kde.StatusNotifierItem\">\n"
        "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
        "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
        "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
        "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
        "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
        "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
        "    <method name=\"ContextMenu\">\n"
        "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
        "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"SecondaryActivate\">\n"
        "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
        "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"Scroll\">\n"
        "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
        "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"ProvideXdgActivationToken\">\n"
        "      <arg name=\"token\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <signal name=\"NewTitle\"/>\n"
        "    <signal name=\"NewIcon\"/>\n"
        "    <signal name=\"NewAttentionIcon\"/>\n"
        "    <signal name=\"NewOverlayIcon\"/>\n"
        "    <signal name=\"NewToolTip\"/>\n"
        "    <signal name=\"NewStatus\">\n"
        "      <arg name=\"status\" type=\"s\"/>\n"
        "    </signal>\n"
        "    <signal name=\"NewIconThemePath\">\n"
        "      <arg name=\"iconThemePath\" type=\"s\"/>\n"
        "    </signal>\n"
        "  </interface>\n")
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
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(platform::linux_impl::DBusImageList AttentionIconPixmap READ attentionIconPixmap)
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

    // The pixmap: `image` alone without a drawing, else the image drawn afresh at each of
    // pixmapSides(), with `image` itself when its side is none of them.
    void setImage(const QImage &image, const StatusItem::ImageDrawing &drawing);
    // The sides, in pixels, at which the pixmap is drawn when a drawing comes.
    static QList<int> pixmapSides();
    void setMenu(Menu *menu);
    // A themed icon that hosts draw instead of the pixmap; empty names none.
    void setIconName(const QString &name);
    // A directory that hosts add to the icon theme's search path for IconName.
    void setIconThemePath(const QString &path);
    // Both plain text; the text goes out as markup that shows it literally.
    void setToolTip(const QString &title, const QString &text);
    // Plain text as tooltip markup: "&", "<" and ">" as entities, line breaks kept, and
    // an empty tag first when there was any, so that every host reads it as markup.
    static QString toolTipMarkup(const QString &text);
    // Status "NeedsAttention", with the icon shown as the attention icon, or "Active".
    // Hosts may draw the attention icon; Plasma 5.27 keeps an item that the user set to
    // "Always hidden" in its tray's hidden area all the same.
    void setNeedsAttention(bool needsAttention);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("skylamp"); }
    QString title() const { return QStringLiteral("Skylamp"); }
    QString status() const;
    int windowId() const { return 0; }
    QString iconName() const { return m_iconName; }
    QString iconThemePath() const { return m_iconThemePath; }
    DBusImageList iconPixmap() const { return pixmaps(); }
    QString attentionIconName() const { return m_needsAttention ? m_iconName : QString(); }
    DBusImageList attentionIconPixmap() const { return m_needsAttention ? pixmaps() : DBusImageList(); }
    QString emptyName() const { return QString(); }
    DBusImageList noImages() const { return {}; }
    DBusToolTip toolTip() const;
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const;

    // Runs on a host's Activate with the point it gives, in screen coordinates; true when
    // it has shown something there. Without one, or when it says false, the host gets an
    // error.
    void setActivateHandler(std::function<bool(const QPoint &)> handler)
    {
        m_activateHandler = std::move(handler);
    }

    Q_SCRIPTABLE void Activate(int x, int y);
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
    void registerAgainIfDropped(const QString &item, const QDBusMessage &message);

private:
    void registerWithWatcher();

    QDBusConnection m_bus;
    QString m_serviceName;
    DBusMenuExporter *m_menuExporter = nullptr;
    QDBusServiceWatcher *m_watcherOwner = nullptr;
    // The unique bus name of the watcher's owner, the one sender whose drop counts;
    // empty while it is not known.
    QString m_watcherOwnerName;
    bool m_published = false;
    int m_registrationsAfterDrop = 0;
    QString m_iconName;
    QString m_iconThemePath;
    QString m_toolTipTitle = QStringLiteral("Skylamp");
    QString m_toolTipText;
    // The pixmaps of the image set last, once a host has read them.
    const DBusImageList &pixmaps() const;
    QImage m_image;
    StatusItem::ImageDrawing m_drawing;
    mutable std::optional<DBusImageList> m_pixmaps;
    std::function<bool(const QPoint &)> m_activateHandler;
    bool m_needsAttention = false;
};

} // namespace platform::linux_impl
