// SPDX-License-Identifier: MIT
#pragma once

#include "platform/SettingsFile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

// The application's settings: stored values in an INI file, and registered
// defaults that answer for keys never stored and are never written. The file
// is read once into a SettingsFile::Index, which answers every lookup; a change
// rewrites one line, and a file whose values do not change is never written.
class UserDefaults final {
public:
    // The store at $XDG_CONFIG_HOME/skylamp/skylamp.conf.
    UserDefaults();
    // The store in the given file.
    explicit UserDefaults(const QString &filePath);

    static QString standardFilePath();

    // Adds the values as defaults; a key registered twice keeps the later value.
    void registerDefaults(const QVariantMap &defaults);
    // The stored value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    // The stored value only, as text, ignoring registered defaults.
    QVariant storedObjectForKey(const QString &key) const;
    // A missing or unreadable value reads false.
    bool boolForKey(const QString &key) const;
    // The stored value as a signed 32-bit whole number when it reads as a
    // finite number, else the registered one when that does, else 0.
    int intForKey(const QString &key) const;
    // Stores the flag; nothing is written when the key already reads as value.
    void setBool(bool value, const QString &key);
    // Writes the stored changes into the file as it is on disk now; false when
    // the file could not be read or written, and the changes are then kept for
    // the next call.
    bool synchronize();

    // Reading rules, shared with anything that reads the same kinds of value.
    static bool boolValue(const QVariant &value);
    // The integer part of a finite number, or of a text that is one in decimal
    // or scientific notation, clamped to 32 bits; none for anything else.
    static std::optional<int> intValue(const QVariant &value);

private:
    std::optional<QByteArray> readFile() const;

    QString m_filePath;
    // The file as last read or written.
    SettingsFile::Index m_index;
    // Values stored since, not yet in the file, in the order they were set.
    QList<QPair<QString, QByteArray>> m_pending;
    QVariantMap m_registered;
};

} // namespace platform
