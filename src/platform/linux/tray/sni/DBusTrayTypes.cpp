// SPDX-License-Identifier: MIT
#include "platform/linux/tray/sni/DBusTrayTypes.h"

#include <QDBusMetaType>
#include <QtEndian>

namespace platform::linux_impl {

// Packs images into the bytes a tray host expects, and teaches QtDBus to write and read the tray
// structures. registerDBusTrayTypes() ties the stream operators to their types, so it must run
// before such a value crosses the bus. QtDBus derives each D-Bus signature from what the writing
// operator streams, so field order is part of the protocol, and each reading operator must take
// the same fields in the same order.
DBusImage DBusImage::fromImage(const QImage &image)
{
    // ARGB32 is not premultiplied and holds each pixel as 0xAARRGGBB. A null image stays 0 by 0
    // and yields no pixels.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    DBusImage result;
    result.width = argb.width();
    result.height = argb.height();
    // Four bytes a pixel: 22 by 22 takes 1936. The cast comes first, so that the product is not
    // computed in int.
    result.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto *out = reinterpret_cast<quint32 *>(result.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        // Big-endian order puts alpha first on any machine: 0x80FF0000 is stored as 80 FF 00 00.
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(quint32(line[x]));
    }
    return result;
}

void registerDBusTrayTypes()
{
    qDBusRegisterMetaType<DBusImage>();
    // A list is a type of its own to QtDBus and needs registering besides its element.
    qDBusRegisterMetaType<DBusImageList>();
    qDBusRegisterMetaType<DBusToolTip>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    // Needed because a shortcut travels inside a property map, as a variant.
    qDBusRegisterMetaType<DBusMenuShortcut>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.iconPixmap << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.iconPixmap >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

// Children are wrapped in variants because a D-Bus signature cannot contain itself. Each wrapped
// child comes back through this operator, down to entries without children.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is named up front, so that an empty array still has the signature av.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Drops what a reused item held, since children are appended below.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem entry;
        // QtDBus delivers a structure inside a variant as an undecoded QDBusArgument, which this
        // same operator then reads.
        qvariant_cast<QDBusArgument>(child.variant()) >> entry;
        item.children.append(entry);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

// `data` is a QDBusVariant and so goes out as v, whatever type it holds.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace platform::linux_impl
