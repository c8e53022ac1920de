// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

// The most dicts a property list may hold one inside the other, the top-level
// one included: deeper input is refused rather than read by ever deeper recursion.
inline constexpr int kMostPropertyListNesting = 64;

// Reads an XML property list whose top level is a dict of dict, key, integer,
// real, string, true and false. Anything else, malformed XML, or dicts nested
// deeper than kMostPropertyListNesting give no value.
std::optional<QVariantMap> readPropertyList(const QByteArray &xml);
// Reads the file at path, which may be a resource path; a missing file gives no value.
std::optional<QVariantMap> dictionaryWithContentsOfFile(const QString &path);

} // namespace platform
