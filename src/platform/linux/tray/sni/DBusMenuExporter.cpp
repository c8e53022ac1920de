// SPDX-License-Identifier: MIT
#include "platform/linux/tray/sni/DBusMenuExporter.h"

#include "platform/Menu.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

namespace platform::linux_impl {
namespace {

// dbusmenu's form of a key sequence: one list for each key combination, its modifiers
// first ("Control", "Alt", "Shift", "Super"), then the key ("R").
DBusMenuShortcut dbusMenuShortcut(const QKeySequence &keys)
{
    DBusMenuShortcut shortcut;
    // One round for each combination: Ctrl+Shift+R gives {{"Control", "Shift", "R"}}, and a
    // two-step sequence gives two inner lists.
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination combination = keys[i];
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        QStringList names;
        if (modifiers & Qt::ControlModifier)
            names << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            names << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            names << QStringLiteral("Shift");
        if (modifiers & Qt::MetaModifier)
            names << QStringLiteral("Super");
        // The key goes without its modifiers, which are already in the list. PortableText keeps
        // its name the same in every user language.
        names << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        shortcut << names;
    }
    return shortcut;
}

// The error name for an unknown entry id and also for a property that an entry lacks.
const QString kUnknownId = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// An empty list of names means every property. A name the entry lacks is skipped, not answered
// with an empty value.
QVariantMap selected(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString &name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.constEnd())
            chosen.insert(name, *found);
    }
    return chosen;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject *parent) : QObject(parent)
{
    // QtDBus can marshal the menu structures only once they are registered, so this comes before
    // an owner can export the object.
    registerDBusTrayTypes();
}

DBusMenuExporter::~DBusMenuExporter() = default;

// Doubling every underscore turns "save_as" into "save__as", which a host draws as "save_as".
QString DBusMenuExporter::labelText(const QString &title)
{
    QString label = MenuItem::oneLineText(title);
    label.replace(QLatin1Char('_'), QLatin1String("__"));
    return label;
}

void DBusMenuExporter::setMenu(Menu *menu)
{
    if (m_menu == menu)
        return;
    if (m_menu)
        disconnect(m_menu, nullptr, this, nullptr);
    m_menu = menu;
    // Ids are positions, so state kept from the previous menu would be compared with unrelated
    // entries of the new one.
    m_published.clear();
    m_changedIds.clear();
    if (m_menu) {
        // Index 0 becomes id 1. properties() looks the entry up through m_menu, which must
        // therefore be set by now.
        for (int i = 0; i < m_menu->numberOfItems(); ++i)
            m_published.insert(i + 1, properties(i + 1));
        connect(m_menu, &Menu::itemAdded, this, &DBusMenuExporter::entryAdded);
        connect(m_menu, &Menu::itemChanged, this, &DBusMenuExporter::entryChanged);
    }
    // Set for a null menu too, so that hosts drop the entries they still show.
    m_layoutChanged = true;
    scheduleFlush();
}

// Emits nothing: the new path is handed out when the IconThemePath property is next read.
void DBusMenuExporter::setIconThemePath(const QString &path)
{
    m_iconThemePath = path;
}

// An unset path gives an empty list, not a list holding one empty string.
QStringList DBusMenuExporter::iconThemePath() const
{
    return m_iconThemePath.isEmpty() ? QStringList() : QStringList {m_iconThemePath};
}

// With three entries, id 3 is index 2, while ids 0 and 4 give null. The QPointer makes every id
// unknown once the menu is destroyed.
MenuItem *DBusMenuExporter::entry(int id) const
{
    if (!m_menu || id < 1 || id > m_menu->numberOfItems())
        return nullptr;
    return m_menu->itemAtIndex(id - 1);
}

// The root, id 0, is known even without a menu, so a host can still ask for the empty layout.
bool DBusMenuExporter::knows(int id) const
{
    return id == 0 || entry(id);
}

// An unknown id gives an empty map, and so can a filter that matches nothing. Callers that must
// tell the two apart ask knows().
QVariantMap DBusMenuExporter::properties(int id, const QStringList &names) const
{
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return selected(properties, names);
    }
    const MenuItem *item = entry(id);
    if (!item)
        return properties;
    // "visible" and "enabled" always go out, so that an update that turns one back to
    // its default says so.
    properties.insert(QStringLiteral("visible"), !item->isHidden());
    if (item->isSeparatorItem()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        properties.insert(QStringLiteral("enabled"), true);
        return selected(properties, names);
    }
    properties.insert(QStringLiteral("label"), labelText(item->title()));
    properties.insert(QStringLiteral("enabled"), item->isEnabled());
    // Both toggle keys are absent without a check mark, so that flush() lists them as removed when
    // an entry loses its mark.
    if (item->showsCheckMark()) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), item->isChecked() ? 1 : 0);
    }
    if (const QKeySequence keys = item->shortcut(); !keys.isEmpty())
        properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(dbusMenuShortcut(keys)));
    return selected(properties, names);
}

// The id is the item count after the addition, so this relies on the model appending at the end
// before it signals: a fourth entry gets id 4.
void DBusMenuExporter::entryAdded(MenuItem *item)
{
    Q_UNUSED(item)
    const int id = m_menu ? m_menu->numberOfItems() : 0;
    // flush() refreshes only the ids already in m_published, so a new entry needs its place here.
    m_published.insert(id, properties(id));
    m_layoutChanged = true;
    scheduleFlush();
}

// Finds the id by a linear search for the pointer. Repeated changes to an entry queue its id once,
// and an item outside the menu is ignored.
void DBusMenuExporter::entryChanged(const MenuItem *item)
{
    if (!m_menu)
        return;
    for (int i = 0; i < m_menu->numberOfItems(); ++i) {
        if (m_menu->itemAtIndex(i) == item) {
            if (!m_changedIds.contains(i + 1))
                m_changedIds.append(i + 1);
            scheduleFlush();
            return;
        }
    }
}

void DBusMenuExporter::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    // A zero timer fires once control is back in the event loop. With this object as its context,
    // it is dropped if the exporter is destroyed first.
    QTimer::singleShot(0, this, &DBusMenuExporter::flush);
}

void DBusMenuExporter::flush()
{
    // Cleared before any signal goes out, so that a change made in answer to one can schedule the
    // next flush.
    m_flushScheduled = false;
    if (m_layoutChanged) {
        // A new layout carries every property; the changes it holds need no update of their own.
        m_layoutChanged = false;
        m_changedIds.clear();
        // Brings the record up to date, so that later updates are measured against the layout
        // hosts are now told to fetch.
        for (auto it = m_published.begin(); it != m_published.end(); ++it)
            it.value() = properties(it.key());
        // The signal carries no entries, only the revision that GetLayout will return: 2 the first
        // time. Parent 0 means the whole menu.
        emit LayoutUpdated(++m_revision, 0);
        return;
    }
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    // If entry 2 is disabled and loses its check mark, updated gets {2, enabled=false} and removed
    // gets {2, toggle-type, toggle-state}.
    for (const int id : std::as_const(m_changedIds)) {
        const QVariantMap now = properties(id);
        // A reference, so that the assignment after both comparisons updates the record itself.
        QVariantMap &before = m_published[id];
        DBusMenuItemProperties changes {id, {}};
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            // A key that was absent before yields an invalid variant, so a property that has just
            // appeared counts as changed.
            if (before.value(it.key()) != it.value())
                changes.properties.insert(it.key(), it.value());
        }
        DBusMenuItemKeys gone {id, {}};
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (!now.contains(it.key()))
                gone.names.append(it.key());
        }
        before = now;
        if (!changes.properties.isEmpty())
            updated.append(changes);
        if (!gone.names.isEmpty())
            removed.append(gone);
    }
    m_changedIds.clear();
    // A change undone within the same turn leaves both lists empty, and nothing is sent.
    if (!updated.isEmpty() || !removed.isEmpty())
        emit ItemsPropertiesUpdated(updated, removed);
}

// Over D-Bus the error reply takes the place of the caller's return value. A direct C++ call has
// no message to answer, hence the check.
void DBusMenuExporter::refuseUnknownId(int id)
{
    if (calledFromDBus())
        sendErrorReply(kUnknownId, QStringLiteral("No menu entry with id %1").arg(id));
}

// QtDBus sends the returned revision first and `layout` as the second output. Any recursion depth
// but 0 gives all entries, since there is only one level below the root.
uint DBusMenuExporter::GetLayout(
    int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout)
{
    if (!knows(parentId)) {
        refuseUnknownId(parentId);
        return m_revision;
    }
    layout.id = parentId;
    layout.properties = properties(parentId, propertyNames);
    // The menu is flat: only the menu itself has children.
    if (parentId == 0 && recursionDepth != 0 && m_menu) {
        for (int id = 1; id <= m_menu->numberOfItems(); ++id)
            layout.children.append(DBusMenuLayoutItem {id, properties(id, propertyNames), {}});
    }
    return m_revision;
}

// Unknown ids are left out of the answer and raise no error.
DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(
    const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList result;
    for (const int id : ids) {
        if (knows(id))
            result.append(DBusMenuItemProperties {id, properties(id, propertyNames)});
    }
    return result;
}

// Only properties the entry has at the moment can be read: asking for "toggle-state" on an entry
// without a check mark is an error.
QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    const QVariantMap all = properties(id);
    if (!knows(id) || !all.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(kUnknownId, QStringLiteral("No property %1 on menu entry %2").arg(name).arg(id));
        // A valid placeholder, since QtDBus cannot marshal an empty variant. A D-Bus caller gets
        // the error instead.
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(all.value(name));
}

// False for the root and for ids out of range, which have no item to trigger.
bool DBusMenuExporter::clicked(int id)
{
    MenuItem *item = entry(id);
    if (!item)
        return false;
    // The action runs once the host has its answer: Quit ends the process, and a host left
    // waiting for a reply would report an error. The check mark stays as it is: only the
    // action's owner changes it.
    QTimer::singleShot(0, this, [item = QPointer<MenuItem>(item)] {
        // The entry may have been deleted between the click and this call.
        if (item)
            item->trigger();
    });
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
{
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    if (!knows(id)) {
        refuseUnknownId(id);
        return;
    }
    // Other event kinds are accepted for a known id and have no effect.
    if (eventId == QLatin1String("clicked"))
        clicked(id);
}

// In a menu of three entries, ids 1 and 99 trigger entry 1 and return {99}, while 99 alone gets an
// error reply.
QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (!knows(event.id))
            idErrors.append(event.id);
        else if (event.eventId == QLatin1String("clicked"))
            clicked(event.id);
    }
    if (!events.isEmpty() && idErrors.size() == events.size() && calledFromDBus())
        sendErrorReply(kUnknownId, QStringLiteral("No menu entry with any of the ids"));
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    if (!knows(id))
        refuseUnknownId(id);
    // Every entry is exported as it is; nothing is filled in late.
    return false;
}

// The returned list names the menus to fetch again, which is none. Unknown ids go out in
// `idErrors`, without an error reply even if all are unknown.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    for (const int id : ids) {
        if (!knows(id))
            idErrors.append(id);
    }
    return {};
}

} // namespace platform::linux_impl
