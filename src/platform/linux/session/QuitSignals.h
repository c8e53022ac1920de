// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <vector>

namespace platform::linux_impl {

// Turns SIGTERM (logout), SIGINT (Ctrl-C) and SIGHUP (the terminal closing) into
// a call on the main thread, so that they end Skylamp through its Quit path.
// The handler only writes the signal's number to a pipe: nothing that is not
// async-signal-safe runs inside it. A SIGHUP or SIGINT that was ignored when
// Skylamp started stays ignored. One instance per process; destroying it gives
// the signals their default action back.
class QuitSignals final : public QObject {
public:
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

private:
    void readSignals();

    std::function<void()> m_quit;
    int m_readEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<int> m_handled;
};

} // namespace platform::linux_impl
