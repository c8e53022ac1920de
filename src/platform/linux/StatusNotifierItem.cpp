// SPDX-License-Identifier: MIT
#include "platform/linux/StatusNotifierItem.h"

#include "platform/Logging.h"
#include "platform/linux/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace platform::linux_impl {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
// Hosts take icons up to this size; a larger image would be dropped.
constexpr int kLargestPixmap = 64;

QString nextServiceName()
{
    static int itemsMade = 0;
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++itemsMade);
}

} // namespace

StatusNotifierItem::StatusNotifierItem(const QDBusConnection &bus, QObject *parent)
    : QObject(parent),
      m_bus(bus),
      m_serviceName(nextServiceName()),
      m_menuExporter(new DBusMenuExporter(this))
{
    registerDBusTrayTypes();
}

StatusNotifierItem::~StatusNotifierItem()
{
    withdraw();
}

bool StatusNotifierItem::publish()
{
    if (m_published)
        return true;
    if (!m_bus.isConnected())
        return false;
    const auto contents = QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties;
    if (!m_bus.registerObject(kItemPath, this, contents)
        || !m_bus.registerObject(kMenuPath, m_menuExporter, contents)
        || !m_bus.registerService(m_serviceName)) {
        qCWarning(lcTray) << "Cannot put the tray icon on the session bus:" << m_bus.lastError().message();
        m_bus.unregisterObject(kMenuPath);
        m_bus.unregisterObject(kItemPath);
        return false;
    }
    m_published = true;
    // A watcher that starts, restarts or changes hands knows nothing of the item.
    m_watcherOwner
        = new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcherOwner, &QDBusServiceWatcher::serviceRegistered, this,
        &StatusNotifierItem::registerWithWatcher);
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::withdraw()
{
    if (!m_published)
        return;
    m_published = false;
    delete m_watcherOwner;
    m_watcherOwner = nullptr;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(kMenuPath);
    m_bus.unregisterObject(kItemPath);
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // The item may register before anyone knows whether a watcher runs: that question
    // must not start one.
    call.setAutoStartService(false);
    // Asynchronous: a watcher that hangs must not hold up the menu.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        // No watcher at all is no refusal: one that comes later gets the item then.
        if (finished->isError() && finished->error().type() != QDBusError::ServiceUnknown)
            qCWarning(lcTray) << "The StatusNotifierWatcher refused the tray icon:"
                              << finished->error().name() << finished->error().message();
    });
}

void StatusNotifierItem::setImage(const QImage &image)
{
    DBusImageList pixmaps;
    if (!image.isNull()) {
        QImage sized = image;
        sized.setDevicePixelRatio(1);
        if (sized.width() > kLargestPixmap || sized.height() > kLargestPixmap)
            sized
                = sized.scaled(kLargestPixmap, kLargestPixmap, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmaps.append(DBusImage::fromImage(sized));
    }
    m_pixmaps = pixmaps;
    emit NewIcon();
}

void StatusNotifierItem::setMenu(Menu *menu)
{
    m_menuExporter->setMenu(menu);
}

void StatusNotifierItem::setIconName(const QString &name)
{
    if (m_iconName == name)
        return;
    m_iconName = name;
    emit NewIcon();
}

void StatusNotifierItem::setIconThemePath(const QString &path)
{
    if (m_iconThemePath == path)
        return;
    m_iconThemePath = path;
    m_menuExporter->setIconThemePath(path);
    emit NewIconThemePath(path);
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    if (m_toolTipTitle == title && m_toolTipText == text)
        return;
    m_toolTipTitle = title;
    m_toolTipText = text;
    emit NewToolTip();
}

DBusToolTip StatusNotifierItem::toolTip() const
{
    return DBusToolTip {QString(), {}, m_toolTipTitle, m_toolTipText};
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    return QDBusObjectPath(kMenuPath);
}

// The menu belongs to the host, drawn from the exported layout; the item has no
// window to show and nothing to do on these.
void StatusNotifierItem::ContextMenu(int, int) { }
void StatusNotifierItem::SecondaryActivate(int, int) { }
void StatusNotifierItem::Scroll(int, const QString &) { }
void StatusNotifierItem::ProvideXdgActivationToken(const QString &) { }

} // namespace platform::linux_impl
