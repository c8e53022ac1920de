// SPDX-License-Identifier: MIT
#include "support/AutostartFixture.h"

#include "platform/linux/autostart/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Reads the directory's inode flags, changes just the immutable bit and writes the result back, so
// its other attributes survive. The result is false when the open or either ioctl fails, for
// instance on a file system without such flags or for a user who may not set them.
bool setImmutable(const QString &directory, bool immutable)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

// m_directory has to stay declared before m_root: members are initialised in declaration order,
// and the root is taken from the temporary directory's path.
AutostartFixture::AutostartFixture() : m_root(QFileInfo(m_directory.path()).canonicalFilePath())
{
    makeDirectory(home());
    makeDirectory(systemDirectory(0));
    makeDirectory(systemDirectory(1));
    makeDirectory(programDirectory());
    setEnvironment("HOME", home());
    setEnvironment("XDG_CONFIG_HOME", configHome());
    // The list names the parents of the autostart directories: systemDirectory(0) is
    // xdg1/autostart, so xdg1 comes first here.
    setEnvironment("XDG_CONFIG_DIRS", m_root + QStringLiteral("/xdg1:") + m_root + QStringLiteral("/xdg2"));
    setEnvironment("XDG_CURRENT_DESKTOP", std::nullopt);
    // The inherited PATH stays behind the fixture's own directory, so desktop-file-validate is
    // still found while a test's program of the same name as an installed one wins.
    setEnvironment("PATH", programDirectory() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
}

AutostartFixture::~AutostartFixture()
{
    // Both loops must run here, before m_directory is destroyed and deletes the tree: entries of
    // an immutable or read-only directory could not be removed.
    for (const QString &directory : std::as_const(m_immutableDirectories))
        setImmutable(directory, false);
    for (const QString &directory : std::as_const(m_lockedDirectories))
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Restored in reverse, so that a variable set twice gets its first value back.
    for (auto it = m_savedEnvironment.crbegin(); it != m_savedEnvironment.crend(); ++it) {
        // An empty optional means the variable was not set at all, which differs from one set to
        // an empty string.
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

QString AutostartFixture::systemDirectory(int index) const
{
    // Index 0 gives xdg1/autostart and index 1 gives xdg2/autostart, the two that the constructor
    // makes.
    return m_root + QStringLiteral("/xdg%1/autostart").arg(index + 1);
}

void AutostartFixture::setEnvironment(const char *name, const std::optional<QString> &value)
{
    const std::optional<QByteArray> saved
        = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    // Each call adds a record, even for a name already in the list. If HOME was A, the constructor
    // saves A; a test that sets HOME again saves the fixture's home after it, and the reverse walk
    // ends on A.
    m_savedEnvironment.append({QByteArray(name), saved});
    if (value)
        qputenv(name, QFile::encodeName(*value));
    else
        qunsetenv(name);
}

QString AutostartFixture::writeFile(const QString &path, const QByteArray &contents) const
{
    makeDirectory(QFileInfo(path).path());
    QFile file(path);
    // A failed open or a short write ends the process through qFatal, so callers have no error to
    // check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString AutostartFixture::writeEntry(
    const QString &directory, const QString &name, const QString &exec, const QByteArray &extraLines) const
{
    // Nothing is quoted or escaped, so a test can pass a malformed Exec on purpose. extraLines
    // starts on a line of its own, still inside the [Desktop Entry] group, and must bring its own
    // line ends.
    return writeFile(directory + QLatin1Char('/') + name,
        "[Desktop Entry]\nType=Application\nName=" + QFile::encodeName(name) + "\nExec=" + exec.toUtf8()
            + "\n" + extraLines);
}

QString AutostartFixture::writeEntryForProgram(
    const QString &directory, const QString &name, const QString &program, const QByteArray &extraLines) const
{
    const auto exec = platform::linux_impl::DesktopEntry::execValueForProgram(program);
    if (!exec)
        qFatal("%s cannot be written as a program", qPrintable(program));
    return writeEntry(directory, name, *exec, extraLines);
}

QString AutostartFixture::makeProgram(const QString &path) const
{
    writeFile(path, "#!/bin/sh\nexit 0\n");
    // A newly written file has no execute bit, so mode 0755 is set afterwards.
    QFile::setPermissions(path,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
    return path;
}

QString AutostartFixture::makeDirectory(const QString &path) const
{
    // mkpath also succeeds when the directory exists, which lets writeFile call this for every
    // file.
    if (!QDir().mkpath(path))
        qFatal("cannot make %s", qPrintable(path));
    return path;
}

QStringList AutostartFixture::fileNames(const QString &directory)
{
    // QDir::System brings in dangling symbolic links and special files, which would otherwise be
    // left out; subdirectories are listed too.
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray AutostartFixture::contents(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool AutostartFixture::makeUnchangeable(const QString &directory)
{
    // Permission bits do not hold root back, hence the immutable attribute there. A directory is
    // recorded only when its change succeeded, so the destructor undoes just those.
    if (::geteuid() == 0) {
        if (setImmutable(directory, true))
            m_immutableDirectories.append(directory);
    } else if (QFile::setPermissions(directory, QFile::ReadOwner | QFile::ExeOwner)) {
        m_lockedDirectories.append(directory);
    }
    // The answer comes from an actual attempt to create a file, not from the calls above, which
    // may fail or have no effect. A probe that does get created is removed again.
    QFile probe(directory + QStringLiteral("/.probe"));
    if (probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        probe.remove();
        return false;
    }
    return true;
}

AutostartFixture::Validation AutostartFixture::validate(const QString &path)
{
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    // This is also false when the program could not be started; errorString() then tells why.
    if (!validator.waitForFinished(30000))
        return {false, QStringLiteral("desktop-file-validate did not run: %1").arg(validator.errorString())};
    const QString output = QString::fromUtf8(validator.readAll());
    // The output is searched as well, so a reported error fails the entry even with exit code 0,
    // while warnings alone do not.
    const bool passed = validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0
        && !output.contains(QLatin1String("error:"));
    return {passed, output};
}

namespace {

// Runs one of the GLib helpers under tests/helpers on path; its one line of output.
QString runGLibHelper(const QString &helper, const QString &path)
{
    // Debian's own interpreter: python3-gi is installed for it.
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
        {qEnvironmentVariable("SKYLAMP_SOURCE_DIR") + QStringLiteral("/tests/helpers/") + helper, path});
    // A failure comes back as text in place of the reading, so a test's comparison fails and shows
    // the reason.
    if (!reader.waitForFinished(30000) || reader.exitStatus() != QProcess::NormalExit
        || reader.exitCode() != 0)
        return QStringLiteral("GLib's reader did not run: %1 %2")
            .arg(reader.errorString(), QString::fromUtf8(reader.readAllStandardError()));
    // Only the line end goes: a program's name may end in white space.
    QString line = QString::fromUtf8(reader.readAllStandardOutput());
    // For example, "foo \n" becomes "foo ", which trimming would shorten to "foo".
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return line;
}

} // namespace

QString AutostartFixture::glibReading(const QString &path)
{
    return runGLibHelper(QStringLiteral("glib_hidden.py"), path);
}

QString AutostartFixture::glibProgram(const QString &path)
{
    return runGLibHelper(QStringLiteral("glib_exec.py"), path);
}
