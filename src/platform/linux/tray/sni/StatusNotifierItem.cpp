// SPDX-License-Identifier: MIT
#include "platform/linux/tray/sni/StatusNotifierItem.h"

#include "platform/Logging.h"
#include "platform/linux/tray/sni/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <algorithm>

namespace platform::linux_impl {
namespace {

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
// Hosts take icons up to this size; a larger image would be dropped.
constexpr int kLargestPixmap = 64;
// A watcher that drops the item while it is still up gets it again after this long, this
// many times at most for each time the item goes on the bus.
constexpr int kRegisterAgainDelayMs = 1000;
constexpr int kMostRegistrationsAfterDrop = 5;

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
    m_watcherOwnerName.clear();
    m_watcherOwner
        = new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcherOwner, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) {
            m_watcherOwnerName = newOwner;
            if (!newOwner.isEmpty())
                registerWithWatcher();
        });
    // GNOME Shell's AppIndicator extension loses an item whose properties arrive before
    // it has seen the item's name (when the shell is busy, at login): it drops the item,
    // says so, and shows nothing. No sender in the match, as for the host signals: the
    // slot itself lets only the watcher's owner count, since any peer on the bus may
    // send the signal.
    m_registrationsAfterDrop = 0;
    m_bus.connect(QString(), kWatcherPath, kWatcherInterface,
        QStringLiteral("StatusNotifierItemUnregistered"), this,
        SLOT(registerAgainIfDropped(QString, QDBusMessage)));
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::withdraw()
{
    if (!m_published)
        return;
    m_published = false;
    m_bus.disconnect(QString(), kWatcherPath, kWatcherInterface,
        QStringLiteral("StatusNotifierItemUnregistered"), this,
        SLOT(registerAgainIfDropped(QString, QDBusMessage)));
    delete m_watcherOwner;
    m_watcherOwner = nullptr;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(kMenuPath);
    m_bus.unregisterObject(kItemPath);
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, kWatcherInterface, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // The item may register before anyone knows whether a watcher runs: that question
    // must not start one.
    call.setAutoStartService(false);
    // Asynchronous: a watcher that hangs must not hold up the menu.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        // The watcher that took the item answers from its owner's unique name.
        if (!finished->isError())
            m_watcherOwnerName = finished->reply().service();
        // No watcher at all is no refusal: one that comes later gets the item then. A call that
        // may not start the service fails with NameHasNoOwner, which QtDBus has no type for.
        const QDBusError error = finished->error();
        const bool noWatcher = error.type() == QDBusError::ServiceUnknown
            || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        if (finished->isError() && !noWatcher)
            qCWarning(lcTray) << "The StatusNotifierWatcher refused the tray icon:"
                              << finished->error().name() << finished->error().message();
    });
}

void StatusNotifierItem::registerAgainIfDropped(const QString &item, const QDBusMessage &message)
{
    if (!m_published || m_watcherOwnerName.isEmpty() || message.service() != m_watcherOwnerName)
        return;
    // Watchers name an item by its bus name, or by bus name and object path.
    if (item != m_serviceName && !item.startsWith(m_serviceName + QLatin1Char('/')))
        return;
    if (m_registrationsAfterDrop >= kMostRegistrationsAfterDrop) {
        qCWarning(lcTray) << "The StatusNotifierWatcher keeps dropping the tray icon";
        return;
    }
    ++m_registrationsAfterDrop;
    qCDebug(lcTray, "The StatusNotifierWatcher dropped the icon; registering it again");
    QTimer::singleShot(kRegisterAgainDelayMs, this, [this] {
        if (m_published)
            registerWithWatcher();
    });
}

QList<int> StatusNotifierItem::pixmapSides()
{
    // The icon sizes panels give: 16 to 24 on most (LXQt's panel 22), MATE's the height of
    // its panel (32 on a 32-pixel one), 48 and 64 on scaled screens. Each size more is that
    // much more for every host to read at each change of icon.
    return {16, 22, 24, 32, 48, 64};
}

void StatusNotifierItem::setImage(const QImage &image, const StatusItem::ImageDrawing &drawing)
{
    // Drawn when a host first reads them: under XEmbed no host ever does.
    m_image = image;
    m_drawing = drawing;
    m_pixmaps.reset();
    emit NewIcon();
    if (m_needsAttention)
        emit NewAttentionIcon();
}

const DBusImageList &StatusNotifierItem::pixmaps() const
{
    if (m_pixmaps)
        return *m_pixmaps;
    const StatusItem::ImageDrawing &drawing = m_drawing;
    QImage own = m_image;
    own.setDevicePixelRatio(1);
    if (own.width() > kLargestPixmap || own.height() > kLargestPixmap)
        own = own.scaled(kLargestPixmap, kLargestPixmap, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QList<QImage> images;
    if (!own.isNull())
        images.append(own);
    // Hosts take the pixmap whose size fits them best, and MATE's never enlarges one: a
    // single 22-pixel image stays 22 pixels on its 32-pixel panel, where a named icon is
    // drawn at 32. Each size is drawn afresh, its strokes and outline on that size's
    // pixels, and the image drawn for the tray goes too when its side is another.
    if (drawing && !own.isNull()) {
        const QList<int> sides = pixmapSides();
        if (sides.contains(own.width()))
            images.clear();
        for (const int side : sides)
            images.append(drawing(side, 1));
        std::sort(images.begin(), images.end(),
            [](const QImage &a, const QImage &b) { return a.width() < b.width(); });
    }
    DBusImageList pixmaps;
    for (const QImage &sized : std::as_const(images))
        if (!sized.isNull())
            pixmaps.append(DBusImage::fromImage(sized));
    m_pixmaps = pixmaps;
    return *m_pixmaps;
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
    if (m_needsAttention)
        emit NewAttentionIcon();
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

QString StatusNotifierItem::toolTipMarkup(const QString &text)
{
    QString markup;
    markup.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            markup += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            markup += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            markup += QLatin1String("&gt;");
        else
            markup += c;
    }
    if (markup.size() == text.size())
        return markup;
    // Plasma 5.27 reads the text as markup (Qt Quick's Text.AutoText) only when its first
    // line holds a tag or "&lt;", and otherwise shows "&amp;" as it stands. An empty <b></b>,
    // which Pango (xfce4-panel, waybar, MATE) accepts too and which draws nothing, makes
    // every escaped text markup there; Plasma then joins its lines with a space.
    return QStringLiteral("<b></b>") + markup;
}

void StatusNotifierItem::setNeedsAttention(bool needsAttention)
{
    if (m_needsAttention == needsAttention)
        return;
    m_needsAttention = needsAttention;
    // The attention icon first: a host that draws it on NewStatus reads it then.
    emit NewAttentionIcon();
    emit NewStatus(status());
}

QString StatusNotifierItem::status() const
{
    return m_needsAttention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

DBusToolTip StatusNotifierItem::toolTip() const
{
    // Hosts read the title as plain text (xfce4-panel escapes it itself) and the text as
    // StatusNotifierItem markup, where a bare "&" or "<" makes
    // the whole text invalid and a tag from the server would be drawn as markup.
    return DBusToolTip {QString(), {}, m_toolTipTitle, toolTipMarkup(m_toolTipText)};
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    return QDBusObjectPath(kMenuPath);
}

void StatusNotifierItem::Activate(int x, int y)
{
    if ((m_activateHandler && m_activateHandler(QPoint(x, y))) || !calledFromDBus())
        return;
    // Plasma opens its own menu when the call fails.
    sendErrorReply(
        QDBusError::NotSupported, QStringLiteral("The item is a menu: open it from the Menu property"));
}

// The menu belongs to the host, drawn from the exported layout; the item has no
// window to show and nothing to do on these.
void StatusNotifierItem::ContextMenu(int, int) { }
void StatusNotifierItem::SecondaryActivate(int, int) { }
void StatusNotifierItem::Scroll(int, const QString &) { }
void StatusNotifierItem::ProvideXdgActivationToken(const QString &) { }

} // namespace platform::linux_impl
