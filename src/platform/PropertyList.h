// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

// Reads an XML property list whose top level is a dict of dict, key, integer,
// real, string, true and false. Anything else, or malformed XML, gives no value.
std::optional<QVariantMap> readPropertyList(const QByteArray &xml);
// Reads the file at path, which may be a resource path; a missing file gives no value.
std::optional<QVariantMap> dictionaryWithContentsOfFile(const QString &path);

} // namespace platform
