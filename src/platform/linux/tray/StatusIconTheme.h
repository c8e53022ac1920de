// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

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

    static QString iconFile(const QString &themePath, const QString &name);

private:
    QString m_installedPath;
    QString m_runtimePath;
};

} // namespace platform::linux_impl
