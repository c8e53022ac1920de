// SPDX-License-Identifier: MIT
#include "platform/PropertyList.h"

#include <QFile>
#include <QXmlStreamReader>

namespace platform {
namespace {

// Reads an XML property list whose root is a dictionary into a QVariantMap, refusing the whole
// document at the first thing it cannot read. readDict and readValue call each other on one shared
// reader, and each must leave it on the end element of what it read, or the caller would go on
// from the wrong place.
std::optional<QVariant> readValue(QXmlStreamReader &xml, int depth);

// Called with the reader on <dict>, the depth-th one open; leaves it on </dict>.
std::optional<QVariantMap> readDict(QXmlStreamReader &xml, int depth)
{
    // Bounds the recursion, and with it the stack. The root dictionary counts as depth 1.
    if (depth > kMostPropertyListNesting)
        return std::nullopt;
    QVariantMap dict;
    // This returns false at the closing tag but also on malformed XML, hence the error check after
    // the loop.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key"))
            return std::nullopt;
        const QString key = xml.readElementText();
        // A key with no value after it refuses the whole list.
        if (xml.hasError() || !xml.readNextStartElement())
            return std::nullopt;
        const auto value = readValue(xml, depth);
        if (!value)
            return std::nullopt;
        // A repeated key keeps its last value.
        dict.insert(key, *value);
    }
    if (xml.hasError())
        return std::nullopt;
    return dict;
}

// Called with the reader on a value's start element inside the depth-th dict;
// leaves it on its end element.
std::optional<QVariant> readValue(QXmlStreamReader &xml, int depth)
{
    const auto name = xml.name();
    if (name == QLatin1String("dict")) {
        auto dict = readDict(xml, depth + 1);
        return dict ? std::optional<QVariant>(*dict) : std::nullopt;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool value = name == QLatin1String("true");
        xml.skipCurrentElement();
        return xml.hasError() ? std::nullopt : std::optional<QVariant>(value);
    }
    const QString text = xml.readElementText();
    if (xml.hasError())
        return std::nullopt;
    bool ok = false;
    if (name == QLatin1String("string"))
        return QVariant(text);
    if (name == QLatin1String("integer")) {
        // Empty text, a fraction or a number beyond 64 bits is refused, not rounded or read as 0.
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(value) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
        const double value = text.trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(value) : std::nullopt;
    }
    // Other elements, such as array, date or data, are not supported and make the whole list
    // unreadable.
    return std::nullopt;
}

} // namespace

std::optional<QVariantMap> readPropertyList(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return std::nullopt;
    auto dict = readDict(xml, 1);
    if (!dict)
        return std::nullopt;
    // Nothing but the end of <plist> and of the document may follow.
    if (xml.readNextStartElement())
        return std::nullopt;
    // The reader reports malformed XML only once it gets there, so the rest is read through before
    // the result is trusted.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return std::nullopt;
    return dict;
}

std::optional<QVariantMap> dictionaryWithContentsOfFile(const QString &path)
{
    // A file that cannot be opened and one that cannot be parsed both give nullopt, so callers
    // cannot tell them apart.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readPropertyList(file.readAll());
}

} // namespace platform
