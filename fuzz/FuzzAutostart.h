// SPDX-License-Identifier: MIT
#pragma once

#include "platform/linux/autostart/XdgAutostartLoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

// Private autostart directories, the user's and one system directory, for the real
// reader and writer of autostart entries.
class FuzzAutostart final {
public:
    // Call once, from LLVMFuzzerInitialize: the directories come from the environment.
    static FuzzAutostart &instance()
    {
        static FuzzAutostart autostart;
        return autostart;
    }

    QString userDirectory() const { return m_root.path() + QStringLiteral("/home/autostart"); }
    QString systemDirectory() const { return m_root.path() + QStringLiteral("/system/autostart"); }

    // Both directories, empty.
    void clear()
    {
        for (const QString &directory : {userDirectory(), systemDirectory()}) {
            QDir(directory).removeRecursively();
            QDir().mkpath(directory);
        }
    }

    static void write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            std::abort();
    }

    // Whether an entry of that file name would start at login.
    static bool listed(const QString &fileName)
    {
        platform::linux_impl::XdgAutostartLoginItems items;
        for (const platform::LoginItem &item : items.snapshot()) {
            if (QFileInfo(item.id).fileName() == fileName)
                return true;
        }
        return false;
    }

private:
    FuzzAutostart() : m_root(base() + QStringLiteral("/skylamp-fuzz-XXXXXX"))
    {
        if (!m_root.isValid())
            std::abort();
        setenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/home")).constData(), 1);
        setenv(
            "XDG_CONFIG_DIRS", QFile::encodeName(m_root.path() + QStringLiteral("/system")).constData(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        clear();
    }

    // Entries are written with fsync: a memory file system keeps each run short.
    static QString base()
    {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    }

    QTemporaryDir m_root;
};
