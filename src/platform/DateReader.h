// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace platform {

// Reads dates written for people or machines, leniently.
class DateReader final {
public:
    // ISO 8601 (with Z, an offset or none, fractions of a second, "T" or a space
    // between date and time) and RFC 2822 (with or without the weekday, numeric
    // or named zones). A text without a zone is local time; one that names a
    // local time the clock skips is no date. No date: nullopt.
    static std::optional<QDateTime> dateWithNaturalLanguageString(const QString &text);
};

} // namespace platform
