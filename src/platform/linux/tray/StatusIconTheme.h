// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace platform::linux_impl {

// The icon theme directory that a StatusNotifierItem names as its IconThemePath, holding
// hicolor/scalable/status/<name>.svg: the one installed with Skylamp beside its binary
// when it holds the icon, else one Skylamp writes into its runtime directory (as when it
// runs from its build tree).
class StatusIconTheme final {
public:
    // The installed share/icons beside the binary, and skylamp/icons in the runtime directory.
    StatusIconTheme();
    StatusIconTheme(const QString &installedPath, const QString &runtimePath);

    // The directory in which a host finds the icon `name`, written there with `svg` when
    // the installed theme lacks it; empty when it could not be written.
    QString themePathFor(const QString &name, const QByteArray &svg) const;
    // The same for every icon at once: the one directory that holds them all, written
    // before any host has looked; empty when one could not be written.
    QString themePathForAll(const QList<std::pair<QString, QByteArray>> &icons) const;

    static QString iconFile(const QString &themePath, const QString &name);

private:
    bool writtenToRuntime(const QString &name, const QByteArray &svg) const;

    QString m_installedPath;
    QString m_runtimePath;
};

} // namespace platform::linux_impl
