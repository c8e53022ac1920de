// SPDX-License-Identifier: MIT
#pragma once

#include <QIconEngine>
#include <QImage>

namespace platform::linux_impl {

// Offers the tray one image exactly as it was drawn, never a resampled copy: it
// paints the image pixel for pixel, shrinking it only when the tray's place is
// too small for it, and hands it out unchanged whatever pixmap size is asked.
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
