// SPDX-License-Identifier: MIT
// The autostart entry reader, and the hiding that removal writes into a user's entry.
// Input: the bytes of a desktop entry file. fuzz_autostart_removal does the same
// through real directories.
#include "FuzzCheck.h"

#include "platform/linux/autostart/DesktopEntry.h"

using platform::linux_impl::DesktopEntry;

namespace {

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

} // namespace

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
    return 0;
}
