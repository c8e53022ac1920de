// SPDX-License-Identifier: MIT
#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {
namespace {

int clampToInt(double value)
{
    // Converting an out-of-range double to int is undefined: clamp first.
    if (std::isnan(value))
        return 0;
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return int(std::trunc(std::clamp(value, low, high)));
}

} // namespace

UserDefaults::UserDefaults() : UserDefaults(standardFilePath()) { }

UserDefaults::UserDefaults(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/skylamp/skylamp.conf");
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    const QVariant stored = storedObjectForKey(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

QVariant UserDefaults::storedObjectForKey(const QString &key) const
{
    return m_settings->value(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    return boolValue(objectForKey(key));
}

int UserDefaults::intForKey(const QString &key) const
{
    return intValue(objectForKey(key));
}

void UserDefaults::setBool(bool value, const QString &key)
{
    m_settings->setValue(key, value);
}

bool UserDefaults::synchronize()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

bool UserDefaults::boolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // INI files keep no types: a stored flag comes back as text.
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return true;
        return intValue(text) != 0;
    }
    default:
        return false;
    }
}

int UserDefaults::intValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return clampToInt(value.toDouble());
    case QMetaType::QString: {
        static const QRegularExpression leadingInteger(QStringLiteral("^\\s*([+-]?[0-9]+)"));
        const auto match = leadingInteger.match(value.toString());
        if (!match.hasMatch())
            return 0;
        bool ok = false;
        const double number = match.captured(1).toDouble(&ok);
        return ok ? clampToInt(number) : 0;
    }
    default:
        return 0;
    }
}

} // namespace platform
