// SPDX-License-Identifier: MIT
#include "MPLoginItems/MPLoginItems.h"

#include "platform/SessionLoginItems.h"

#include <optional>

namespace {

// The file-system path of a file URL, without a trailing slash; none for any other URL.
std::optional<QString> pathOf(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // An empty path is a prefix of every string, so letting one through would make every entry
    // match.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// One way only: the entry's path must begin with the application's.
bool belongsTo(const std::optional<QString> &entryPath, const QString &applicationPath)
{
    return entryPath && entryPath->startsWith(applicationPath, Qt::CaseSensitive);
}

} // namespace

QList<QUrl> MPLoginItems::loginItems(platform::SessionLoginItems &list)
{
    QList<QUrl> urls;
    for (const platform::LoginItem &item : list.snapshot()) {
        // Entries that do not resolve are skipped, so positions here need not line up with the
        // snapshot's.
        if (const auto path = list.resolve(item))
            urls.append(QUrl::fromLocalFile(*path));
    }
    return urls;
}

bool MPLoginItems::loginItemExists(platform::SessionLoginItems &list, const QUrl &url)
{
    const QList<QUrl> items = loginItems(list);
    const auto applicationPath = pathOf(url);
    if (!applicationPath)
        return false;
    for (const QUrl &item : items) {
        if (belongsTo(pathOf(item), *applicationPath))
            return true;
    }
    return false;
}

void MPLoginItems::addLoginItemWithURL(platform::SessionLoginItems &list, const QUrl &url)
{
    // Nothing here looks for an existing entry; setOpenAtLogin checks loginItemExists first.
    list.insertItemURL(url);
}

void MPLoginItems::removeLoginItemWithURL(platform::SessionLoginItems &list, const QUrl &url)
{
    // Removal needs the items themselves, which loginItems drops in favour of URLs.
    const QList<platform::LoginItem> items = list.snapshot();
    const auto applicationPath = pathOf(url);
    for (const platform::LoginItem &item : items) {
        const auto resolved = list.resolve(item);
        // The path takes the same route through a URL as in loginItemExists, so both judge an
        // entry alike.
        if (applicationPath && resolved
            && belongsTo(pathOf(QUrl::fromLocalFile(*resolved)), *applicationPath))
            list.remove(item);
    }
}
