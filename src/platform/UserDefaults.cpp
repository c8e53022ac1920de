// SPDX-License-Identifier: MIT
#include "platform/UserDefaults.h"

#include "platform/BaseDirectories.h"
#include "platform/Logging.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {
namespace {

int clampToInt(double value)
{
    // Converting an out-of-range double to int is undefined: clamp first.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return int(std::trunc(std::clamp(value, low, high)));
}

std::optional<int> finiteToInt(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return clampToInt(value);
}

} // namespace

UserDefaults::UserDefaults() : UserDefaults(standardFilePath()) { }

UserDefaults::UserDefaults(const QString &filePath) : m_filePath(filePath)
{
    m_index = SettingsFile::Index(readFile().value_or(QByteArray()));
}

QString UserDefaults::standardFilePath()
{
    return userConfigHome() + QStringLiteral("/skylamp/skylamp.conf");
}

std::optional<QByteArray> UserDefaults::readFile() const
{
    const QFileInfo info(m_filePath);
    if (!info.exists() && !info.isSymLink())
        return QByteArray();
    // Only a regular file is opened: a FIFO in its place would block the launch.
    if (!info.isFile())
        return std::nullopt;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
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
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it) {
        if (it->first == key)
            return QString::fromUtf8(it->second);
    }
    if (const auto value = m_index.value(key.toUtf8()))
        return QString::fromUtf8(*value);
    return QVariant();
}

bool UserDefaults::boolForKey(const QString &key) const
{
    return boolValue(objectForKey(key));
}

int UserDefaults::intForKey(const QString &key) const
{
    if (const auto stored = intValue(storedObjectForKey(key)))
        return *stored;
    return intValue(m_registered.value(key)).value_or(0);
}

void UserDefaults::setBool(bool value, const QString &key)
{
    // Unchanged when both the stored value (which the Open at Login mark reads
    // before the defaults are registered) and the value with the defaults read so.
    if (boolValue(storedObjectForKey(key)) == value && boolForKey(key) == value)
        return;
    m_pending.append({key, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false")});
}

bool UserDefaults::synchronize()
{
    if (m_pending.isEmpty())
        return true;
    // The file as it is now: whatever was changed in it since it was read stays.
    const auto current = readFile();
    if (!current) {
        qCWarning(lcSettings) << "Cannot read" << m_filePath << "to store the settings in it";
        return false;
    }
    // Changed since it was read, it is gone through once more; otherwise the index stands.
    SettingsFile::Index index = *current == m_index.file() ? m_index : SettingsFile::Index(*current);
    for (const auto &[key, value] : std::as_const(m_pending)) {
        if (const auto next = index.withValue(key.toUtf8(), value); next && *next != index.file())
            index = SettingsFile::Index(*next);
    }
    const QByteArray &changed = index.file();
    if (changed != *current) {
        const QString directory = QFileInfo(m_filePath).path();
        if (!QDir().mkpath(directory)) {
            qCWarning(lcSettings) << "Cannot make" << directory << "to store the settings in it";
            return false;
        }
        // Either the whole new file or the old one, never a part; a settings file that is a
        // link (to a file kept with the user's other dotfiles) stays one.
        if (const auto failure = RegularFile::replace(m_filePath, changed, RegularFile::Links::Follow)) {
            qCWarning(lcSettings).noquote().nospace()
                << "Cannot write the settings to " << m_filePath << ": " << *failure;
            return false;
        }
    }
    m_index = std::move(index);
    m_pending.clear();
    return true;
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
        return intValue(text).value_or(0) != 0;
    }
    default:
        return false;
    }
}

std::optional<int> UserDefaults::intValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return finiteToInt(value.toDouble());
    case QMetaType::QString: {
        // Decimal or scientific notation and nothing else: not "inf", "nan",
        // hexadecimal, a list such as "300,5", or a number with words after it.
        static const QRegularExpression number(
            QStringLiteral("^\\s*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\s*$"));
        const QString text = value.toString();
        if (!number.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const double parsed = text.trimmed().toDouble(&ok);
        // The text is a number by now: a failure is one too large for a double
        // (an infinity, which clamps) or too small (zero).
        return ok ? finiteToInt(parsed) : clampToInt(std::isinf(parsed) ? parsed : 0);
    }
    default:
        return std::nullopt;
    }
}

} // namespace platform
