// SPDX-License-Identifier: MIT
#pragma once

#include <QIconEngine>
#include <QImage>

namespace platform::linux_impl {

// Offers the tray one image exactly as it was drawn. Asked for a size it does
// not hold, it hands out the image unscaled when that fits and shrinks it only
// when it does not, so a glyph drawn for the tray's size is never resampled.
class StatusImageIconEngine final : public QIconEngine {
public:
    explicit StatusImageIconEngine(const QImage &image);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    QString key() const override;
    bool isNull() override;

private:
    QImage m_image;
};

} // namespace platform::linux_impl
