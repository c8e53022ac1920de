// SPDX-License-Identifier: MIT
#include "RealBinaryBench.h"

#include "SLConstants.h"
#include "support/NetworkNamespace.h"
#include "support/TestCertificates.h"
#include "support/TraySession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

namespace realbinary {

// Prepares a machine-like setting for the real Skylamp binary and watches it from outside.
// enterOwnNamespace() has to come first, since pointStatusHostAtLoopback() then replaces system
// files that must change only for this run. After that startSkylamp() launches the binary in a
// tray session, and residentOf() reads its memory by process number. waitFor() carries the
// waiting, turning this thread's event loop so that other work on it goes on.
std::optional<QString> enterOwnNamespace()
{
    // The session's StatusNotifierWatcher is the tests' helper script.
    if (!qEnvironmentVariableIsSet("SKYLAMP_SOURCE_DIR"))
        qputenv("SKYLAMP_SOURCE_DIR", SKYLAMP_SOURCE_PATH);
    return NetworkNamespace::enter();
}

QString statusHost()
{
    return QString::fromLatin1(kGithubReachabilityString);
}

QByteArray statusTarget()
{
    // The main string is resolved as a relative URL: "v2/x.json" against a base path of "/api/"
    // gives "/api/v2/x.json". Only the path is kept.
    return QUrl(QString::fromLatin1(kGithubAPIURLString))
        .resolved(QUrl(QString::fromLatin1(kGithubMainAPIString)))
        .path()
        .toUtf8();
}

QString argument(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer ticker;
    ticker.start(pollMs);
    bool asked = false;
    QObject::connect(&ticker, &QTimer::timeout, [&asked] { asked = false; });
    // After a "no", done() is not asked again until the ticker clears the flag, however many other
    // events arrive. The ticker also wakes the loop, so the deadline is looked at even when
    // nothing else happens.
    while (asked || !done()) {
        if (deadline.hasExpired())
            return false;
        asked = true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

Resident residentOf(qint64 pid)
{
    Resident figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return figures;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Both labels wanted are six characters long, so one cut serves either; the value is used
        // only when the label matches.
        const qint64 value = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        if (line.startsWith("VmRSS:"))
            figures.rssKiB = value;
        else if (line.startsWith("VmHWM:"))
            figures.hwmKiB = value;
    }
    return figures;
}

bool pointStatusHostAtLoopback(
    const char *bench, const TestCertificates &certificates, QTemporaryDir &trusted)
{
    if (!certificates.error().isEmpty()) {
        std::printf("%s: no certificates: %s\n", bench, qPrintable(certificates.error()));
        return false;
    }
    // The steps run in order and stop at the first failure. The rehash makes the hash-named links
    // by which OpenSSL finds an authority in a directory, so it precedes putting that directory in
    // place.
    const bool pointed
        = QFile::copy(certificates.authorityPath(), trusted.filePath(QStringLiteral("skylamp-test-ca.pem")))
        && NetworkNamespace::run(QStringLiteral("openssl"), {QStringLiteral("rehash"), trusted.path()})
        && NetworkNamespace::replaceSystemDirectory(QStringLiteral("/etc/ssl/certs"), trusted.path())
        && NetworkNamespace::setLinkUp(QStringLiteral("lo"), true)
        && NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/hosts"),
            QStringLiteral("127.0.0.1 localhost\n127.0.0.1 %1\n").arg(statusHost()).toUtf8())
        && NetworkNamespace::replaceSystemFile(QStringLiteral("/etc/resolv.conf"),
            QByteArrayLiteral("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
    if (!pointed)
        std::printf("%s: the status host could not be pointed at this machine\n", bench);
    return pointed;
}

bool startSkylamp(QProcess &skylamp, TraySession &session)
{
    QProcessEnvironment environment = session.environment();
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        environment.remove(QString::fromLatin1(name));
    skylamp.setProcessEnvironment(environment);
    skylamp.setProcessChannelMode(QProcess::MergedChannels);
    skylamp.setStandardOutputFile(session.directory() + QStringLiteral("/skylamp.log"));
    // This runs in the child before the binary starts, and asks the kernel to end it should its
    // parent go first.
    skylamp.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    skylamp.start(qEnvironmentVariable("SKYLAMP_BINARY", QStringLiteral(SKYLAMP_BINARY_PATH)), {});
    // A started process is not enough: the tray item must have registered too, for which it gets
    // 30 seconds.
    return skylamp.waitForStarted(10000)
        && waitFor([&session] { return session.registeredItems().size() == 1; }, 30000);
}

} // namespace realbinary
