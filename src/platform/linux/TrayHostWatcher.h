// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

namespace platform::linux_impl {

class StatusNotifierHostWatcher;
class XEmbedTrayWatcher;

// Waits for a tray host under either protocol without touching Qt's tray
// classes, and names the protocol that Qt's tray icon will then speak.
class TrayHostWatcher final : public QObject {
    Q_OBJECT
public:
    enum class Protocol { StatusNotifierItem, XEmbed };
    Q_ENUM(Protocol)

    explicit TrayHostWatcher(QObject *parent = nullptr);
    ~TrayHostWatcher() override;

    // Starts looking; hostFound follows once, from the event loop, when a host is known.
    void start();

signals:
    void hostFound(platform::linux_impl::TrayHostWatcher::Protocol protocol);

private:
    void decide();

    StatusNotifierHostWatcher *m_statusNotifier = nullptr;
    XEmbedTrayWatcher *m_xembed = nullptr;
    bool m_found = false;
};

} // namespace platform::linux_impl
