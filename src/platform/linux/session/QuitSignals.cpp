// SPDX-License-Identifier: MIT
#include "platform/linux/session/QuitSignals.h"

#include "platform/Logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform::linux_impl {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, so it must be a plain object the handler can read at any time.
volatile std::sig_atomic_t writeEnd = -1;

void forwardSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a quit that has not been read yet: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : m_quit(std::move(quit))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcSession, "No pipe for the quit signals (%s): they will end Skylamp at once",
            qPrintable(qt_error_string(errno)));
        return;
    }
    m_readEnd = ends[0];
    writeEnd = ends[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls elsewhere in the process carry on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals) {
        struct sigaction previous = {};
        ::sigaction(signalNumber, nullptr, &previous);
        // Whoever started Skylamp with SIGHUP or SIGINT ignored (nohup, a shell's background
        // job) meant it to outlive the terminal or its Ctrl-C.
        if (previous.sa_handler == SIG_IGN && signalNumber != SIGTERM)
            continue;
        ::sigaction(signalNumber, &action, nullptr);
        m_handled.push_back(signalNumber);
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (const int signalNumber : m_handled)
        std::signal(signalNumber, SIG_DFL);
    m_notifier.reset();
    const int end = writeEnd;
    writeEnd = -1;
    ::close(end);
    ::close(m_readEnd);
}

void QuitSignals::readSignals()
{
    unsigned char received[16];
    ssize_t count = 0;
    bool any = false;
    while ((count = ::read(m_readEnd, received, sizeof received)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            qCDebug(lcSession, "Signal %d: quitting", int(received[i]));
        any = true;
    }
    if (any)
        m_quit();
}

} // namespace platform::linux_impl
