// SPDX-License-Identifier: MIT
#include "support/StatusNotifierClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace {

// Sends D-Bus calls to an item and its menu and turns the replies into Qt values. Item calls go to
// the path given at construction; menu calls go to the path in the item's Menu property, which is
// fetched on first need and cached. The instance methods send through call(), which records the
// error of a failed call; a later success does not clear it. Compound values arrive as
// QDBusArgument, a cursor that has to be read in the exact order of the value's signature.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// How long the bus waits for a reply, and how long past that the caller waits at most.
constexpr int kReplyTimeoutMs = 10000;
constexpr int kDeadlineMs = kReplyTimeoutMs + 10000;

// Sends `message` and turns the caller's event loop until the reply comes, or an error
// reply once the deadline has passed. Not QDBus::BlockWithGui: in Qt 6.4 a reply that
// arrives between the send and the start of that call's event loop wakes nothing, and
// the call then waits for ever.
QDBusMessage callWithDeadline(const QDBusConnection &bus, const QDBusMessage &message)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, kReplyTimeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so when the reply comes first the loop's
        // destruction also cancels the timer.
        QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Leaving the loop does not prove that a reply came, since the timer ends it too.
    if (!watcher.isFinished())
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
            QStringLiteral("no reply within %1 s").arg(kDeadlineMs / 1000));
    return watcher.reply();
}

// Reads one node of signature (ia{sv}av): id, property map, then an array of variants that each
// hold a child node of the same shape. The begin and end calls must mirror that nesting. A leaf
// has an empty array, which ends the recursion.
DBusMenuEntry readEntry(const QDBusArgument &argument)
{
    DBusMenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children << readEntry(qvariant_cast<QDBusArgument>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

} // namespace

QStringList DBusMenuEntry::shortcut() const
{
    // The value is an array of string arrays, so [["Control", "R"]] gives the single entry
    // "Control+R". A missing property gives an invalid QVariant, which fails the test below and
    // yields an empty list.
    const QVariant value = properties.value(QStringLiteral("shortcut"));
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    QStringList combinations;
    argument.beginArray();
    while (!argument.atEnd()) {
        QStringList keys;
        argument >> keys;
        combinations << keys.join(QLatin1Char('+'));
    }
    argument.endArray();
    return combinations;
}

StatusNotifierClient::StatusNotifierClient(const QDBusConnection &bus, const QString &item) : m_bus(bus)
{
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    // "org.example.App/Item" splits into "org.example.App" and "/Item". Without a slash the index
    // is -1, for which left() returns the whole string, and the path falls back to the usual one.
    m_service = item.left(slash);
    m_path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
}

// Error replies and the deadline's own NoReply take the same route here, so m_error can read "Get:
// org.freedesktop.DBus.Error.NoReply no reply within 20 s".
std::optional<QDBusMessage> StatusNotifierClient::call(QDBusMessage message)
{
    const QDBusMessage reply = callWithDeadline(m_bus, message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_errorName = reply.errorName();
        m_error = message.member() + QStringLiteral(": ") + reply.errorName() + QLatin1Char(' ')
            + reply.errorMessage();
        return std::nullopt;
    }
    return reply;
}

std::optional<QVariant> StatusNotifierClient::property(const QString &name, const QString &interface)
{
    // menuPath() itself calls property() without an interface, which counts as the item, so the
    // two methods do not recurse any further.
    const bool ofMenu = !interface.isEmpty() && interface != kItemInterface;
    const QString path = ofMenu ? menuPath() : m_path;
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << (ofMenu ? interface : kItemInterface) << name;
    const auto reply = call(get);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    // Get wraps its result in a variant, which is removed here so that callers see the bare value.
    return qvariant_cast<QDBusVariant>(reply->arguments().first()).variant();
}

QString StatusNotifierClient::propertySignature(const QString &name, const QString &interface)
{
    const auto value = property(name, interface);
    if (!value)
        return QString();
    // A compound value is still an unread QDBusArgument, whose current signature is that of the
    // whole value, such as "a(iiay)". A basic value has become a Qt type and is mapped back, a
    // QString to "s".
    if (value->canConvert<QDBusArgument>())
        return qvariant_cast<QDBusArgument>(*value).currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value->metaType()));
}

std::optional<QDBusMessage> StatusNotifierClient::callItem(
    const QString &member, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_path, kItemInterface, member);
    message.setArguments(arguments);
    return call(message);
}

std::optional<QDBusMessage> StatusNotifierClient::callMenu(
    const QString &member, const QVariantList &arguments)
{
    // The first menu call may send two messages, since menuPath() has to get the Menu property
    // before this one can be addressed.
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, menuPath(), kMenuInterface, member);
    message.setArguments(arguments);
    return call(message);
}

QString StatusNotifierClient::introspect(const QString &path)
{
    const QDBusMessage message = QDBusMessage::createMethodCall(
        m_service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const auto reply = call(message);
    return reply && !reply->arguments().isEmpty() ? reply->arguments().first().toString() : QString();
}

QString StatusNotifierClient::menuPath()
{
    // Only a path that was found is kept: after a failure the next call asks again, while a later
    // change of the item's Menu property goes unnoticed.
    if (m_menuPath.isEmpty()) {
        if (const auto menu = property(QStringLiteral("Menu")))
            m_menuPath = qvariant_cast<QDBusObjectPath>(*menu).path();
    }
    return m_menuPath;
}

std::optional<std::pair<QString, QString>> StatusNotifierClient::toolTip()
{
    const auto value = property(QStringLiteral("ToolTip"));
    if (!value || !value->canConvert<QDBusArgument>())
        return std::nullopt;
    // (sa(iiay)ss): icon name, icon pixmaps, title, text.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(*value);
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    // The pixmaps are read and dropped because the cursor reaches the title only by passing them.
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return std::pair {title, text};
}

QImage StatusNotifierClient::iconPixmap(int side, const QString &name)
{
    const QList<QImage> pixmaps = iconPixmaps(name);
    // Only the width is compared, so the first match wins if two pixmaps share it.
    for (const QImage &pixmap : pixmaps)
        if (pixmap.width() == side)
            return pixmap;
    return QImage();
}

QList<QImage> StatusNotifierClient::iconPixmaps(const QString &name)
{
    const auto value = property(name);
    if (!value || !value->canConvert<QDBusArgument>())
        return {};
    // a(iiay): width, height and ARGB32 pixels in network byte order.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(*value);
    QList<QImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        // The pixel loop relies on this size check to stay within data: a 22 by 22 image must
        // bring 22 * 22 * 4 = 1936 bytes. The cast widens the product before it is multiplied out.
        // The element has been consumed by now, so skipping it leaves the cursor on the next one.
        if (width <= 0 || height <= 0 || data.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const uchar *pixel = bytes + (qsizetype(y) * width + x) * 4;
                // The bytes are alpha, red, green, blue whatever the machine's byte order, and
                // qRgba() builds the native value: FF 10 20 30 becomes 0xFF102030.
                line[x] = qRgba(pixel[1], pixel[2], pixel[3], pixel[0]);
            }
        }
        images << image;
    }
    argument.endArray();
    return images;
}

std::optional<DBusMenuEntry> StatusNotifierClient::layout(
    int parentId, int recursionDepth, const QStringList &propertyNames)
{
    // Without a menu path no GetLayout is sent. Once found, the path comes from the cache when
    // callMenu() asks for it again.
    if (menuPath().isEmpty())
        return std::nullopt;
    const auto reply = callMenu(QStringLiteral("GetLayout"), {parentId, recursionDepth, propertyNames});
    // GetLayout answers with a revision number and the root node; only the node is used.
    if (!reply || reply->arguments().size() != 2)
        return std::nullopt;
    return readEntry(qvariant_cast<QDBusArgument>(reply->arguments().at(1)));
}

bool StatusNotifierClient::aboutToShow(int id)
{
    const QString path = menuPath();
    QDBusMessage message
        = QDBusMessage::createMethodCall(m_service, path, kMenuInterface, QStringLiteral("AboutToShow"));
    message << id;
    // An empty path stops the call before it is sent. The result says whether a reply came, not
    // what AboutToShow answered in it.
    return !path.isEmpty() && call(message);
}

bool StatusNotifierClient::event(int id, const QString &eventId)
{
    const QString path = menuPath();
    QDBusMessage message
        = QDBusMessage::createMethodCall(m_service, path, kMenuInterface, QStringLiteral("Event"));
    // The argument types have to match the signature isvu: QDBusVariant makes the data travel as a
    // variant instead of a plain integer, and uint makes the timestamp unsigned.
    message << id << eventId << QVariant::fromValue(QDBusVariant(0)) << uint(0);
    return !path.isEmpty() && call(message);
}

bool StatusNotifierClient::click(const QString &shownLabel)
{
    // The layout is fetched anew for each click, so the id belongs to the menu as it is now. If
    // that fails, m_error keeps what the failed call left there.
    const auto entries = layout();
    if (!entries)
        return false;
    // Only direct children of the root are searched, and the first visible match is clicked when
    // labels repeat. An entry labelled "_Quit" is found as "Quit".
    for (const DBusMenuEntry &entry : entries->children)
        if (entry.isVisible() && StatusNotifierClient::shownLabel(entry.label()) == shownLabel)
            return event(entry.id, QStringLiteral("clicked"));
    m_error = QStringLiteral("no entry ") + shownLabel;
    return false;
}

QString StatusNotifierClient::shownLabel(const QString &label)
{
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // Skips the underscore and copies the next character unexamined, so "_Save__as" becomes
        // "Save_as". A lone underscore at the end has nothing to mark and is kept.
        if (label.at(i) == QLatin1Char('_') && i + 1 < label.size())
            ++i;
        shown += label.at(i);
    }
    return shown;
}

QStringList StatusNotifierClient::registeredItems(const QDBusConnection &bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = callWithDeadline(bus, get);
    // With no client object to hold an error, a failed call gives the same empty list as a watcher
    // without items.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toStringList();
}
