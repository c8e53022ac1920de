// SPDX-License-Identifier: MIT
#include "support/ToolTipWidth.h"

#include "support/LocalStatusService.h"
#include "support/StatusNotifierClient.h"
#include "support/TraySession.h"

#include <QTest>

// Measures the tooltip for one status message. toolTipFor sets the service's answer, clicks
// Refresh, waits for the item's tooltip text to change and then measures the window;
// markupCharactersReplaced makes the message to compare with, "<b>" becoming "+b+".
QString markupCharactersReplaced(const QString &message)
{
    QString replaced = message;
    for (const QChar c : {QLatin1Char('&'), QLatin1Char('<'), QLatin1Char('>')})
        replaced.replace(c, QLatin1Char('+'));
    return replaced;
}

std::optional<ToolTipView> toolTipFor(TraySession &session, LocalStatusService &service,
    StatusNotifierClient &item, const QString &status, const QString &message, const QString &host,
    const std::function<QPoint()> &icon)
{
    const auto text = [&] { return item.toolTip().value_or(std::pair<QString, QString>()).second; };
    // Taken before the click; a message that leaves the text as it was ends in nullopt after 20 s.
    const QString before = text();
    service.answer(status, message);
    if (!item.click(QStringLiteral("Refresh")) || !QTest::qWaitFor([&] { return text() != before; }, 20000))
        return std::nullopt;
    ToolTipView view;
    const std::optional<QRect> window = session.toolTipAt(icon(), host, view.screen);
    if (!window)
        return std::nullopt;
    view.width = window->width();
    return view;
}
