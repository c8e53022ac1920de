// SPDX-License-Identifier: MIT
// Removal of an autostart entry through real autostart directories: whatever the file
// holds, an entry that removal reports removed no longer starts at login, for Skylamp's
// list and for GLib's key file reader, which GNOME's autostart reads it with.
// Input: the bytes of a desktop entry file.
#include "FuzzAutostart.h"
#include "FuzzCheck.h"
#include "FuzzGLib.h"

using platform::LoginItem;
using platform::linux_impl::XdgAutostartLoginItems;

namespace {

const QString kName = QStringLiteral("tool.desktop");
const QByteArray kListedEntry
    = QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");

// The user's file that removal left: GLib refuses it or reads it as hidden.
void checkHiddenForGLib(const QString &path, const QString &shown)
{
    QFile file(path);
    fuzzRequire(file.open(QIODevice::ReadOnly), "removal leaves a user file", shown);
    if (const auto glib = GLibEntry::fromData(file.readAll()))
        fuzzRequire(glib->booleanValue(QStringLiteral("Hidden"), false),
            "GLib reads the removed entry as hidden", shown);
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
    FuzzAutostart &autostart = FuzzAutostart::instance();
    XdgAutostartLoginItems items;
    const QString shown = QString::fromLatin1(file.toPercentEncoding());

    // The user's file over a system entry of the same name: it is hidden in place.
    autostart.clear();
    FuzzAutostart::write(autostart.systemDirectory() + QLatin1Char('/') + kName, kListedEntry);
    FuzzAutostart::write(autostart.userDirectory() + QLatin1Char('/') + kName, file);
    if (items.remove(LoginItem {autostart.userDirectory() + QLatin1Char('/') + kName})) {
        fuzzRequire(!FuzzAutostart::listed(kName), "a user entry that removal hid is not listed", shown);
        checkHiddenForGLib(autostart.userDirectory() + QLatin1Char('/') + kName, shown);
    }

    // A system entry alone: a user file of its name hides it.
    autostart.clear();
    FuzzAutostart::write(autostart.systemDirectory() + QLatin1Char('/') + kName, file);
    if (items.remove(LoginItem {autostart.systemDirectory() + QLatin1Char('/') + kName})) {
        fuzzRequire(!FuzzAutostart::listed(kName), "a system entry that removal hid is not listed", shown);
        checkHiddenForGLib(autostart.userDirectory() + QLatin1Char('/') + kName, shown);
    }
    return 0;
}
