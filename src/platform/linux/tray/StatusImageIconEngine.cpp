// SPDX-License-Identifier: MIT
#include "platform/linux/tray/StatusImageIconEngine.h"

#include <QPainter>
#include <QPixmap>

namespace platform::linux_impl {
namespace {

QSize logicalSize(const QImage &image)
{
    return (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

QSize fitted(QSize size, const QSize &bounds)
{
    if (size.width() > bounds.width() || size.height() > bounds.height())
        size.scale(bounds, Qt::KeepAspectRatio);
    return size;
}

} // namespace

StatusImageIconEngine::StatusImageIconEngine(const QImage &image) : m_image(image) { }

void StatusImageIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State)
{
    if (m_image.isNull())
        return;
    const QSize size = fitted(logicalSize(m_image), rect.size());
    QRect target(QPoint(), size);
    target.moveCenter(rect.center());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}

QSize StatusImageIconEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State)
{
    return m_image.isNull() ? QSize() : fitted(logicalSize(m_image), size);
}

QPixmap StatusImageIconEngine::pixmap(const QSize &, QIcon::Mode, QIcon::State)
{
    // QSystemTrayIcon asks for a pixmap of the size it docks. It gets the image as drawn
    // whatever it asks, so the image is scaled at most once, where it is drawn, instead of
    // scaling a copy that was scaled already.
    QImage image = m_image;
    image.setDevicePixelRatio(1);
    return QPixmap::fromImage(image);
}

QList<QSize> StatusImageIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    return m_image.isNull() ? QList<QSize>() : QList<QSize> {m_image.size()};
}

QIconEngine *StatusImageIconEngine::clone() const
{
    return new StatusImageIconEngine(m_image);
}

QString StatusImageIconEngine::key() const
{
    return QStringLiteral("StatusImageIconEngine");
}

bool StatusImageIconEngine::isNull()
{
    return m_image.isNull();
}

} // namespace platform::linux_impl
