// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class LocalStatusService;
class StatusNotifierClient;
class TraySession;

// Whether a host shows a tooltip's text as it stands, told without reading the screen: the
// width of its tooltip for a message, against the width for the same message with "+" for
// each "&", "<" and ">" (as wide as "<" and ">" in DejaVu Sans, a pixel wider than "&").
// Shown as they stand, the two are as wide within a pixel or two. Read as markup, "<b>" and
// "</b>" vanish (seven glyphs narrower); an "&amp;" shown as it stands is four glyphs wider; a
// host that fails to read the markup shows no text at all.
QString markupCharactersReplaced(const QString &message);

struct ToolTipView {
    int width = 0;
    QImage screen;
};

// Has the status service answer `message` with `status`, has Skylamp check at once through its
// menu's Refresh, and returns the tooltip the X client `host` then shows at `icon()`.
std::optional<ToolTipView> toolTipFor(TraySession &session, LocalStatusService &service,
    StatusNotifierClient &item, const QString &status, const QString &message, const QString &host,
    const std::function<QPoint()> &icon);
