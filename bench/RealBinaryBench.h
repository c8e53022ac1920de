// SPDX-License-Identifier: MIT
#pragma once

// What the benchmarks of the real binary share: Skylamp under the tests' tray session,
// against a local HTTPS status server in the benchmark's own network namespace.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;
class QTemporaryDir;
class TestCertificates;
class TraySession;

namespace realbinary {

// Readies this process for a run: the tests' helper scripts found from the source tree,
// and a network namespace of its own. Call it first in main(), before any thread exists
// (a process with several cannot change its mount namespace); gives why the benchmark
// cannot run here.
std::optional<QString> enterOwnNamespace();

// The status host's name, and the path Skylamp asks it for.
QString statusHost();
QByteArray statusTarget();

// The value after name in the arguments, or fallback.
QString argument(const QStringList &arguments, const QString &name, const QString &fallback);

// Turns the event loop until done() holds, asking it at most every pollMs. Unlike
// QTest::qWaitFor it never sleeps, which would hold up the status server on this thread.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs = 1);

struct Resident {
    qint64 rssKiB = -1;
    qint64 hwmKiB = -1;
};
// VmRSS and VmHWM of a process, -1 where they cannot be read.
Resident residentOf(qint64 pid);

// In the namespace entered: the certificates' authority is the only one trusted (copied
// into trusted), the loopback is up and the status host is 127.0.0.1. Says why not, with
// the benchmark's name, and returns false when any step fails.
bool pointStatusHostAtLoopback(
    const char *bench, const TestCertificates &certificates, QTemporaryDir &trusted);

// Starts the Skylamp binary in the session, with no proxy in its environment and its output
// in the session's skylamp.log, ended with this process; true once its one item has registered.
bool startSkylamp(QProcess &skylamp, TraySession &session);

} // namespace realbinary
