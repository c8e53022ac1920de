// SPDX-License-Identifier: MIT
// The autostart entry reader, and the hiding that removal writes into a user's entry.
// Input: the bytes of a desktop entry file.
#include "FuzzAutostart.h"
#include "FuzzCheck.h"

#include "platform/linux/DesktopEntry.h"

using platform::LoginItem;
using platform::linux_impl::DesktopEntry;
using platform::linux_impl::XdgAutostartLoginItems;

namespace {

const QString kName = QStringLiteral("tool.desktop");
const QByteArray kListedEntry
    = QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");

void checkHidingInData(const DesktopEntry &entry)
{
    const QByteArray hiding = entry.dataWithHiddenTrue();
    const QString shown = QString::fromLatin1(hiding.toPercentEncoding());
    const auto hidden = DesktopEntry::fromData(hiding);
    fuzzRequire(hidden.has_value(), "an entry with Hidden=true written in is still an entry", shown);
    fuzzRequire(hidden->booleanValue(QStringLiteral("Hidden"), false),
        "an entry with Hidden=true written in is hidden", shown);
    // Hiding changes nothing else that the autostart list reads.
    for (const QString &key :
        {QStringLiteral("Exec"), QStringLiteral("TryExec"), QStringLiteral("OnlyShowIn"),
            QStringLiteral("NotShowIn"), QStringLiteral("X-GNOME-Autostart-enabled")}) {
        fuzzRequire(hidden->rawValue(key) == entry.rawValue(key), "hiding keeps the other keys",
            key + QStringLiteral(": ") + shown);
    }
}

// Removal through the real autostart directories: whatever the file holds, an entry
// that removal reports removed is no longer listed.
void checkRemoval(const QByteArray &file)
{
    FuzzAutostart &autostart = FuzzAutostart::instance();
    XdgAutostartLoginItems items;
    const QString shown = QString::fromLatin1(file.toPercentEncoding());

    // The user's file over a system entry of the same name: it is hidden in place.
    autostart.clear();
    FuzzAutostart::write(autostart.systemDirectory() + QLatin1Char('/') + kName, kListedEntry);
    FuzzAutostart::write(autostart.userDirectory() + QLatin1Char('/') + kName, file);
    if (items.remove(LoginItem {autostart.userDirectory() + QLatin1Char('/') + kName}))
        fuzzRequire(!FuzzAutostart::listed(kName), "a user entry that removal hid is not listed", shown);

    // A system entry alone: a user file of its name hides it.
    autostart.clear();
    FuzzAutostart::write(autostart.systemDirectory() + QLatin1Char('/') + kName, file);
    if (items.remove(LoginItem {autostart.systemDirectory() + QLatin1Char('/') + kName}))
        fuzzRequire(!FuzzAutostart::listed(kName), "a system entry that removal hid is not listed", shown);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzAutostart::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file = fuzzInput(data, size);
    if (const auto entry = DesktopEntry::fromData(file)) {
        // What the autostart list reads of an entry.
        for (const QString &key :
            {QStringLiteral("Exec"), QStringLiteral("TryExec"), QStringLiteral("Name")}) {
            if (const auto value = entry->stringValue(key))
                DesktopEntry::programOfExec(*value);
        }
        entry->booleanValue(QStringLiteral("X-GNOME-Autostart-enabled"), true);
        entry->listValue(QStringLiteral("OnlyShowIn"));
        entry->listValue(QStringLiteral("NotShowIn"));
        checkHidingInData(*entry);
    }
    checkRemoval(file);
    return 0;
}
