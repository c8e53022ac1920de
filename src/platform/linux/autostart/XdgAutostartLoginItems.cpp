// SPDX-License-Identifier: MIT
#include "platform/linux/autostart/XdgAutostartLoginItems.h"

#include "SLBuildConfig.h"
#include "platform/BaseDirectories.h"
#include "platform/Logging.h"
#include "platform/RegularFile.h"
#include "platform/linux/autostart/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <unistd.h>

namespace platform::linux_impl {
namespace {

const QString kEntrySuffix = QStringLiteral(".desktop");
const QString kApplicationId = QStringLiteral(SKYLAMP_APPLICATION_ID);
constexpr char kComment[] = "Shows the state of GitHub's status service in the system tray";
constexpr int kMostNumberedNames = 1000;

QString defaultSearchPath()
{
    const size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0)
        return QStringLiteral("/bin:/usr/bin");
    QByteArray value(qsizetype(size), '\0');
    ::confstr(_CS_PATH, value.data(), size);
    return QString::fromLocal8Bit(value.constData());
}

// A name counts as taken even when it is a symbolic link that leads nowhere.
bool namePresent(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QStringList entryNames(const QString &directory)
{
    // System: broken links and other non-regular files are entries too; they
    // list as entries that cannot be resolved.
    return QDir(directory).entryList(QStringList {QStringLiteral("*.desktop")},
        QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
}

std::optional<QString> findOnPath(const QString &name, const AutostartEnvironment &environment)
{
    for (const QString &directory : environment.searchPath) {
        const QFileInfo candidate(directory + QLatin1Char('/') + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.canonicalFilePath();
    }
    return std::nullopt;
}

bool showsIn(const DesktopEntry &entry, const QStringList &currentDesktops)
{
    const QStringList onlyShowIn = entry.listValue(QStringLiteral("OnlyShowIn"));
    const QStringList notShowIn = entry.listValue(QStringLiteral("NotShowIn"));
    for (const QString &desktop : currentDesktops) {
        if (onlyShowIn.contains(desktop))
            return true;
        if (notShowIn.contains(desktop))
            return false;
    }
    return onlyShowIn.isEmpty();
}

bool tryExecInstalled(const DesktopEntry &entry, const AutostartEnvironment &environment)
{
    if (!entry.rawValue(QStringLiteral("TryExec")))
        return true;
    // Read as GLib reads it to decide whether the entry runs.
    const auto program = entry.commandValue(QStringLiteral("TryExec"));
    if (!program)
        return false;
    if (program->isEmpty())
        return true;
    if (!program->contains(QLatin1Char('/')))
        return findOnPath(*program, environment).has_value();
    const QFileInfo info(*program);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

bool wouldStart(const QString &path, const AutostartEnvironment &environment)
{
    const auto entry = DesktopEntry::fromFile(path);
    // An entry that cannot be read is still listed; it just never resolves.
    if (!entry)
        return true;
    return !entry->booleanValue(QStringLiteral("Hidden"), false)
        && entry->booleanValue(QStringLiteral("X-GNOME-Autostart-enabled"), true)
        && showsIn(*entry, environment.currentDesktops) && tryExecInstalled(*entry, environment);
}

QString escapedString(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\n"), QLatin1String("\\n"));
    escaped.replace(QLatin1String("\t"), QLatin1String("\\t"));
    escaped.replace(QLatin1String("\r"), QLatin1String("\\r"));
    return escaped;
}

// A user file that turns the system entry at systemPath off: it keeps Type,
// Name and Exec, so that it is still a valid desktop entry.
QByteArray hidingEntryFor(const QString &systemPath)
{
    const auto entry = DesktopEntry::fromFile(systemPath);
    auto raw = [&entry](const QString &key) { return entry ? entry->rawValue(key) : std::nullopt; };
    const QString fileName = QFileInfo(systemPath).fileName();

    QString text = QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=%1\n")
                .arg(raw(QStringLiteral("Type")).value_or(QStringLiteral("Application")));
    text += QStringLiteral("Name=%1\n")
                .arg(raw(QStringLiteral("Name"))
                         .value_or(escapedString(fileName.chopped(kEntrySuffix.size()))));
    if (const auto exec = raw(QStringLiteral("Exec")))
        text += QStringLiteral("Exec=%1\n").arg(*exec);
    text += QStringLiteral("Hidden=true\n");
    return text.toUtf8();
}

// Makes the directory and any missing parents, new ones private to the user.
bool ensureDirectory(const QString &directory)
{
    QStringList missing;
    QString path = directory;
    while (!namePresent(path)) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return false;
        path = parent;
    }
    if (!QFileInfo(path).isDir())
        return false;
    for (const QString &step : missing) {
        if (!QDir().mkdir(step, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    return QFileInfo(directory).isDir();
}

// Writes the entry whole or not at all. A symbolic link at path is replaced itself, never
// written through into the file it leads to.
bool writeEntry(const QString &path, const QByteArray &data)
{
    if (const auto failure = RegularFile::replace(path, data, RegularFile::Links::DoNotFollow)) {
        qCWarning(lcAutostart).noquote().nospace()
            << "Cannot write the autostart entry " << path << ": " << *failure;
        return false;
    }
    return true;
}

} // namespace

AutostartEnvironment AutostartEnvironment::fromProcessEnvironment()
{
    AutostartEnvironment environment;

    environment.userDirectory = userConfigHome() + QStringLiteral("/autostart");

    auto addSystemDirectory = [&environment](const QString &configDirectory) {
        if (QDir::isRelativePath(configDirectory))
            return;
        const QString directory = QDir::cleanPath(configDirectory + QStringLiteral("/autostart"));
        if (directory != environment.userDirectory && !environment.systemDirectories.contains(directory))
            environment.systemDirectories.append(directory);
    };
    for (const QString &configDirectory :
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        addSystemDirectory(configDirectory);
    if (environment.systemDirectories.isEmpty())
        addSystemDirectory(QStringLiteral("/etc/xdg"));

    environment.currentDesktops
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);

    const QString path
        = qEnvironmentVariableIsSet("PATH") ? qEnvironmentVariable("PATH") : defaultSearchPath();
    // Relative entries would make resolution depend on the current directory.
    for (const QString &directory : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(directory))
            environment.searchPath.append(directory);
    }
    return environment;
}

QList<LoginItem> XdgAutostartLoginItems::snapshot()
{
    const AutostartEnvironment environment = AutostartEnvironment::fromProcessEnvironment();

    // The most important directory that holds a name decides for that name.
    QMap<QString, QString> entryPaths;
    QStringList directories {environment.userDirectory};
    directories += environment.systemDirectories;
    for (const QString &directory : directories) {
        for (const QString &name : entryNames(directory)) {
            if (!entryPaths.contains(name))
                entryPaths.insert(name, directory + QLatin1Char('/') + name);
        }
    }

    QList<LoginItem> items;
    for (const QString &path : std::as_const(entryPaths)) {
        if (wouldStart(path, environment))
            items.append(LoginItem {path});
    }
    return items;
}

std::optional<QString> XdgAutostartLoginItems::resolve(const LoginItem &item)
{
    const auto entry = DesktopEntry::fromFile(item.id);
    if (!entry)
        return std::nullopt;
    // As GLib reads Exec to run the entry: an entry that GNOME starts is one that Skylamp sees.
    const auto exec = entry->commandValue(QStringLiteral("Exec"));
    if (!exec)
        return std::nullopt;
    const auto program = DesktopEntry::programOfExec(*exec);
    if (!program)
        return std::nullopt;
    if (!program->contains(QLatin1Char('/')))
        return findOnPath(*program, AutostartEnvironment::fromProcessEnvironment());
    if (QDir::isRelativePath(*program))
        return std::nullopt;
    const QString canonical = QFileInfo(*program).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return canonical;
}

bool XdgAutostartLoginItems::insertItemURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (!QDir::isAbsolutePath(path))
        return false;
    const auto exec = DesktopEntry::execValueForProgram(path);
    if (!exec)
        return false;

    const AutostartEnvironment environment = AutostartEnvironment::fromProcessEnvironment();
    if (!ensureDirectory(environment.userDirectory))
        return false;
    QString target;
    for (int number = 1; number <= kMostNumberedNames && target.isEmpty(); ++number) {
        const QString name = number == 1
            ? kApplicationId + kEntrySuffix
            : QStringLiteral("%1-%2%3").arg(kApplicationId).arg(number).arg(kEntrySuffix);
        const QString candidate = environment.userDirectory + QLatin1Char('/') + name;
        if (!namePresent(candidate))
            target = candidate;
    }
    if (target.isEmpty())
        return false;

    // The icon, as the installed desktop entry names it, for the session's list of startup programs.
    const QString text
        = QStringLiteral("[Desktop Entry]\nType=Application\nName=Skylamp\nComment=%1\nIcon=%2\nExec=%3\n")
              .arg(QLatin1String(kComment), kApplicationId, *exec);
    qCDebug(lcAutostart) << "Adding the autostart entry" << target;
    return writeEntry(target, text.toUtf8());
}

bool XdgAutostartLoginItems::remove(const LoginItem &item)
{
    qCDebug(lcAutostart) << "Removing the autostart entry" << item.id;
    const AutostartEnvironment environment = AutostartEnvironment::fromProcessEnvironment();
    const QFileInfo info(item.id);
    const QString name = info.fileName();
    const QString directory = QDir::cleanPath(info.path());
    if (!name.endsWith(kEntrySuffix) || !info.isAbsolute())
        return false;

    std::optional<QString> systemPath;
    for (const QString &systemDirectory : environment.systemDirectories) {
        if (const QString candidate = systemDirectory + QLatin1Char('/') + name; namePresent(candidate)) {
            systemPath = candidate;
            break;
        }
    }

    if (directory == environment.userDirectory) {
        if (!namePresent(item.id))
            return false;
        // QFile::remove unlinks: a symbolic link goes, its target stays.
        if (!systemPath)
            return QFile::remove(item.id);
        // Deleting the user's file would bring the system entry back.
        const auto entry = DesktopEntry::fromFile(item.id);
        return writeEntry(item.id, entry ? entry->dataWithHiddenTrue() : hidingEntryFor(*systemPath));
    }

    if (!environment.systemDirectories.contains(directory) || !namePresent(item.id))
        return false;
    const QString userPath = environment.userDirectory + QLatin1Char('/') + name;
    // A user file of that name appeared since the snapshot: that entry is not this one.
    if (namePresent(userPath))
        return false;
    return ensureDirectory(environment.userDirectory) && writeEntry(userPath, hidingEntryFor(item.id));
}

} // namespace platform::linux_impl
