// SPDX-License-Identifier: MIT
#include "support/TestBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The default handler in mimeapps.list is found by this file name, so both places must use the
// same one.
const QString kEntryName = QStringLiteral("skylamp-test-browser.desktop");

// Makes the missing parent directories first, and counts a short write as a failure.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

TestBrowser::TestBrowser()
{
    if (!m_directory.isValid())
        return;
    const QString script = m_directory.filePath(QStringLiteral("browser"));
    const QString opened = m_directory.filePath(QStringLiteral("opened"));
    // Each step runs only if the one before succeeded, so m_valid means that all the files are
    // there. arg() fills in only %1: %s is left for the shell's printf and %u for the link in the
    // desktop entry. The quotes around $1 keep a link with & or ? in one piece.
    m_valid
        = writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8())
        && QFile::setPermissions(
            script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        && writeFile(dataDirectory() + QStringLiteral("/applications/") + kEntryName,
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Skylamp test browser\nExec=%1 %u\n"
                           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
                .arg(script)
                .toUtf8())
        && writeFile(m_directory.filePath(QStringLiteral("config/mimeapps.list")),
            QStringLiteral("[Default Applications]\nx-scheme-handler/https=%1\nx-scheme-handler/http=%1\n")
                .arg(kEntryName)
                .toUtf8());
}

QString TestBrowser::dataDirectory() const
{
    return m_directory.filePath(QStringLiteral("data"));
}

QProcessEnvironment TestBrowser::environment() const
{
    // Holds just these three variables, to be laid over a full environment; there is no PATH in
    // it.
    QProcessEnvironment environment;
    // xdg-open asks the desktop it finds for the handler: with none, it reads the
    // default handler from mimeapps.list when there is a display, else runs $BROWSER.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_directory.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataDirectory());
    environment.insert(QStringLiteral("BROWSER"), m_directory.filePath(QStringLiteral("browser")));
    return environment;
}

void TestBrowser::applyToThisProcess() const
{
    const QProcessEnvironment values = environment();
    for (const QString &name : values.keys())
        qputenv(name.toLocal8Bit(), values.value(name).toLocal8Bit());
    // With one of these set, xdg-open would take the desktop to be running and hand the link to
    // that desktop's own opener.
    for (const char *name :
        {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);
}

QStringList TestBrowser::openedLinks() const
{
    QFile file(m_directory.filePath(QStringLiteral("opened")));
    // The script creates the file with its first link, so a missing file means that none was
    // opened.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
