// SPDX-License-Identifier: MIT
// How soon after its launch the icon is registered with the tray host: the
// skylamp binary against minimal_tray (a bare QSystemTrayIcon), in turns, in one
// session of Xvfb, a private bus and the test watcher, over --rounds launches
// of each (default 20). Goal: Skylamp within 1.1 times the minimal program.
#include "support/TraySession.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Counts the watcher's StatusNotifierItemRegistered signals.
class Registrations final : public QObject {
    Q_OBJECT
public:
    int count = 0;
    qint64 lastAtNs = 0;
    QElapsedTimer *clock = nullptr;

public slots:
    void registered(const QString &)
    {
        lastAtNs = clock->nsecsElapsed();
        ++count;
        emit arrived();
    }

signals:
    void arrived();
};

QString option(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const int rounds
        = option(QCoreApplication::arguments(), QStringLiteral("--rounds"), QStringLiteral("20")).toInt();
    const QString skylamp = qEnvironmentVariable("SKYLAMP_BINARY");
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/minimal_tray");

    TraySession session;
    if (!session.startDisplay() || !session.startBus() || !session.startWatcher()) {
        std::printf("tray registration: no session: %s\n", qPrintable(session.error()));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    Registrations registrations;
    registrations.clock = &clock;
    session.bus().connect(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("StatusNotifierItemRegistered"), &registrations, SLOT(registered(QString)));

    // Both are launched the same way: Skylamp's checks find no network and stay local.
    const auto launch = [&](const QString &program) -> std::optional<double> {
        QProcess process;
        process.setProcessEnvironment(session.environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // A session starts with an empty runtime directory: no lock of an earlier run that
        // ended on a signal is left to be judged.
        QFile::remove(
            session.environment().value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/skylamp.lock"));
        const int before = registrations.count;
        const qint64 startNs = clock.nsecsElapsed();
        process.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"), program});
        // An event loop of its own, not QTest::qWaitFor, which sleeps in steps of 10 ms:
        // the signal is timed as it arrives.
        QEventLoop loop;
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        QObject::connect(&registrations, &Registrations::arrived, &loop, &QEventLoop::quit);
        if (registrations.count == before)
            loop.exec();
        const bool registered = registrations.count > before;
        const double ms = double(registrations.lastAtNs - startNs) / 1e6;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // Until the watcher has dropped it, the next launch could be confused with it.
        if (!QTest::qWaitFor([&] { return session.registeredItems().isEmpty(); }, 10000))
            std::printf("tray registration: the watcher still holds an item\n");
        return registered ? std::optional(ms) : std::nullopt;
    };

    QList<double> skylampTimes;
    QList<double> minimalTimes;
    // One launch of each first, unmeasured: the page cache then holds both binaries.
    launch(skylamp);
    launch(minimal);
    for (int round = 0; round < rounds; ++round) {
        const auto mine = launch(skylamp);
        const auto bare = launch(minimal);
        if (!mine || !bare) {
            std::printf("tray registration: round %d: %s was never registered\n", round + 1,
                mine ? "minimal_tray" : "skylamp");
            return 1;
        }
        skylampTimes.append(*mine);
        minimalTimes.append(*bare);
    }
    const double skylampMedian = median(skylampTimes);
    const double minimalMedian = median(minimalTimes);
    const double ratio = skylampMedian / minimalMedian;
    std::printf("tray registration over %d launches each (launch to registered with the host; goal: "
                "within 1.1 times the minimal program):\n",
        rounds);
    std::printf("  skylamp       median %.1f ms (min %.1f, max %.1f)\n", skylampMedian,
        *std::min_element(skylampTimes.begin(), skylampTimes.end()),
        *std::max_element(skylampTimes.begin(), skylampTimes.end()));
    std::printf("  minimal_tray  median %.1f ms (min %.1f, max %.1f)\n", minimalMedian,
        *std::min_element(minimalTimes.begin(), minimalTimes.end()),
        *std::max_element(minimalTimes.begin(), minimalTimes.end()));
    std::printf("  ratio %.2f\n", ratio);
    return ratio <= 1.1 ? 0 : 1;
}

#include "bench_tray_registration.moc"
