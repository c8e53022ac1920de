// SPDX-License-Identifier: MIT
// The autostart entry reader, and the hiding that removal writes into a user's entry,
// held against GLib's key file reader (the one GNOME's autostart uses): where GLib reads
// an entry, Skylamp reads the same keys and values, and the hiding hides it for GLib too.
// Input: the bytes of a desktop entry file. fuzz_autostart_removal does the same
// through real directories.
#include "FuzzCheck.h"
#include "FuzzGLib.h"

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

const QStringList kReadKeys {QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("Exec"),
    QStringLiteral("TryExec"), QStringLiteral("Hidden"), QStringLiteral("OnlyShowIn"),
    QStringLiteral("NotShowIn"), QStringLiteral("X-GNOME-Autostart-enabled")};

// Where GLib reads the file as a desktop entry, Skylamp reads what GLib reads. (GLib also
// reads files that are not UTF-8 or hold a NUL byte, which desktop entries may not hold
// and Skylamp refuses.)
void checkAgainstGLib(const QByteArray &file, const std::optional<DesktopEntry> &entry)
{
    const auto glib = GLibEntry::fromData(file);
    if (!glib)
        return;
    const QString shown = QString::fromLatin1(file.toPercentEncoding());
    if (file.contains('\0') || !QUtf8StringView(file).isValidUtf8())
        return;
    fuzzRequire(entry.has_value(), "an entry that GLib reads, Skylamp reads", shown);
    for (const QString &key : glib->keys())
        fuzzRequire(entry->rawValue(key) == glib->rawValue(key), "a key reads as GLib reads it",
            key + QStringLiteral(": ") + shown);
    for (const QString &key : kReadKeys)
        fuzzRequire(entry->rawValue(key).has_value() == glib->rawValue(key).has_value(),
            "a key is there for Skylamp when it is for GLib", key + QStringLiteral(": ") + shown);
    for (const QString &key : {QStringLiteral("Hidden"), QStringLiteral("X-GNOME-Autostart-enabled")}) {
        for (const bool fallback : {false, true})
            fuzzRequire(entry->booleanValue(key, fallback) == glib->booleanValue(key, fallback),
                "a boolean reads as GLib reads it", key + QStringLiteral(": ") + shown);
    }
    // Exec and TryExec as GLib runs them; GLib puts field codes in before it splits the
    // words, so only a command without them is split here.
    for (const QString &key : {QStringLiteral("Exec"), QStringLiteral("TryExec")}) {
        const auto command = glib->commandValue(key);
        fuzzRequire(entry->commandValue(key) == command, "a command reads as GLib reads it",
            key + QStringLiteral(": ") + shown);
        if (!command || command->contains(QLatin1Char('%')))
            continue;
        const auto glibWords = GLibEntry::shellWords(*command);
        const auto words = DesktopEntry::execArguments(*command);
        if (glibWords)
            fuzzRequire(
                words == glibWords, "a command splits into GLib's words", key + QStringLiteral(": ") + shown);
        else
            fuzzRequire(!words || words->isEmpty(), "a command that GLib cannot split has no words",
                key + QStringLiteral(": ") + shown);
    }

    // Hiding: GLib reads the entry it read before, hidden and with every other key as it was.
    const QByteArray hiding = entry->dataWithHiddenTrue();
    const auto hidden = GLibEntry::fromData(hiding);
    const QString hiddenShown = QString::fromLatin1(hiding.toPercentEncoding());
    fuzzRequire(hidden.has_value(), "an entry GLib read before hiding it, GLib reads after", hiddenShown);
    fuzzRequire(hidden->booleanValue(QStringLiteral("Hidden"), false), "GLib reads the hiding as hidden",
        hiddenShown);
    for (const QString &key : glib->keys()) {
        if (key != QLatin1String("Hidden"))
            fuzzRequire(hidden->rawValue(key) == glib->rawValue(key), "hiding keeps every other key for GLib",
                key + QStringLiteral(": ") + hiddenShown);
    }
}

// Whatever GLib makes of the hiding, it never reads Hidden as anything but true: a file
// it refuses is one GNOME does not start either.
void checkHidingForGLib(const DesktopEntry &entry)
{
    const QByteArray hiding = entry.dataWithHiddenTrue();
    if (const auto glib = GLibEntry::fromData(hiding))
        fuzzRequire(glib->booleanValue(QStringLiteral("Hidden"), false),
            "no hiding leaves GLib a shown entry", QString::fromLatin1(hiding.toPercentEncoding()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file = fuzzInput(data, size);
    const auto entry = DesktopEntry::fromData(file);
    if (entry) {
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
        checkHidingForGLib(*entry);
    }
    checkAgainstGLib(file, entry);
    return 0;
}
