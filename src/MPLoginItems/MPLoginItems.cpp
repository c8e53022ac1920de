// SPDX-License-Identifier: MIT
#include "MPLoginItems/MPLoginItems.h"

#include "platform/SessionLoginItems.h"

QList<QUrl> MPLoginItems::loginItems(platform::SessionLoginItems &list)
{
    QList<QUrl> urls;
    for (const platform::LoginItem &item : list.snapshot()) {
        if (const auto path = list.resolve(item))
            urls.append(QUrl::fromLocalFile(*path));
    }
    return urls;
}

bool MPLoginItems::loginItemExists(platform::SessionLoginItems &list, const QUrl &url)
{
    Q_UNUSED(list)
    Q_UNUSED(url)
    return false;
}

void MPLoginItems::addLoginItemWithURL(platform::SessionLoginItems &list, const QUrl &url)
{
    list.insertItemURL(url);
}

void MPLoginItems::removeLoginItemWithURL(platform::SessionLoginItems &list, const QUrl &url)
{
    Q_UNUSED(list)
    Q_UNUSED(url)
}
