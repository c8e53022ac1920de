// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

class Menu;

// The application's icon in the system tray.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // The scalable icon that trays which draw icons by name show instead of the image,
    // in their own text colour where they recolour it: its name and its SVG text. An
    // empty name leaves only the image.
    virtual void setThemedIcon(const QString &name, const QByteArray &svg) = 0;
    // Every scalable icon that setThemedIcon may name later, by name and SVG text, put
    // where trays find them before the first is named: some trays read an icon folder
    // once and never see a file that comes after.
    virtual void prepareThemedIcons(const QList<std::pair<QString, QByteArray>> &icons) = 0;
    // Draws the image afresh with a side of `side` logical pixels at the device pixel ratio.
    using ImageDrawing = std::function<QImage(qreal side, qreal devicePixelRatio)>;
    // The image shown normally, as drawn for the tray's thickness, and how to draw it at
    // other sizes: trays that pick the size that fits them among several get it drawn
    // at each, not a scaled copy. An empty drawing leaves them the image alone.
    virtual void setImage(const QImage &image, const ImageDrawing &drawing) = 0;
    // The image shown while the item is highlighted.
    virtual void setAlternateImage(const QImage &image) = 0;
    // While set, the item asks for the user's attention with the icon it shows: trays
    // that know of this show it even where the user has put the item away.
    virtual void setNeedsAttention(bool needsAttention) = 0;
    // With highlight mode on, the item is highlighted while its menu is open.
    virtual void setHighlightMode(bool highlight) = 0;
    // The menu that a click on the item opens; the caller keeps it alive.
    virtual void setMenu(Menu *menu) = 0;
    // The tooltip: a title and a text below it, both plain text, shown literally
    // (a line break in the text starts a new line).
    virtual void setToolTip(const QString &title, const QString &text) = 0;
};

// The system tray as a whole.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    // A new item whose width follows its image.
    virtual std::unique_ptr<StatusItem> statusItemWithVariableLength() = 0;
    // Takes the item out of the tray; the caller then destroys it.
    virtual void removeStatusItem(StatusItem &item) = 0;
    // The height of the tray's icons in logical pixels.
    virtual qreal thickness() const = 0;
    // The device pixel ratio of the screen the tray is on.
    virtual qreal devicePixelRatio() const = 0;
    // The colour the tray draws its own symbols in, when the tray says.
    virtual std::optional<QColor> foregroundColour() const = 0;
    // Runs `handler` each time foregroundColour() changes; an empty one stops that.
    virtual void setForegroundColourHandler(std::function<void()> handler) = 0;
};

} // namespace platform
