// SPDX-License-Identifier: MIT
#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace platform {

// The application's settings: stored values in an INI file, and registered
// defaults that answer for keys never stored and are never written.
class UserDefaults final {
public:
    // The store at $XDG_CONFIG_HOME/skylamp/skylamp.conf.
    UserDefaults();
    // The store in the given file.
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();

    static QString standardFilePath();

    // Adds the values as defaults; a key registered twice keeps the later value.
    void registerDefaults(const QVariantMap &defaults);
    // The stored value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    // The stored value only, ignoring registered defaults.
    QVariant storedObjectForKey(const QString &key) const;
    // A missing or unreadable value reads false.
    bool boolForKey(const QString &key) const;
    // The value as a signed 32-bit whole number: the integer part of a number,
    // the leading decimal integer of a text, 0 when missing or unreadable.
    int intForKey(const QString &key) const;
    void setBool(bool value, const QString &key);
    // Writes the store out; false when the file could not be written.
    bool synchronize();

    // Reading rules, shared with anything that reads the same kinds of value.
    static bool boolValue(const QVariant &value);
    static int intValue(const QVariant &value);

private:
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace platform
