// SPDX-License-Identifier: MIT
// How soon after its launch the icon is registered with the tray host, and how soon
// the host can read its image: the skylamp binary against minimal_tray (a bare
// QSystemTrayIcon), in turns, in one session of Xvfb, a private bus and the test
// watcher, over --rounds launches of each (default 20). Goal: Skylamp registered
// within 1.1 times the minimal program.
#include "support/TraySession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Counts the watcher's StatusNotifierItemRegistered signals, and asks each item that
// registers for its IconPixmap, as a host does before it draws the icon.
class Registrations final : public QObject {
    Q_OBJECT
public:
    explicit Registrations(const QDBusConnection &bus) : m_bus(bus) { m_clock.start(); }

    qint64 now() const { return m_clock.nsecsElapsed(); }

    int count = 0;
    qint64 lastAtNs = 0;
    int iconsRead = 0;
    qint64 iconReadAtNs = 0;

public slots:
    void registered(const QString &item)
    {
        lastAtNs = now();
        ++count;
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        QDBusMessage get = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 20000), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            if (finished->isError())
                return;
            iconReadAtNs = now();
            ++iconsRead;
            emit arrived();
        });
    }

signals:
    void arrived();

private:
    QDBusConnection m_bus;
    QElapsedTimer m_clock;
};

struct Launch {
    double registeredMs = 0;
    double iconReadMs = 0;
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
    QCoreApplication application(argc, argv);
    const int rounds
        = option(QCoreApplication::arguments(), QStringLiteral("--rounds"), QStringLiteral("20")).toInt();
    const QString skylamp = qEnvironmentVariable("SKYLAMP_BINARY");
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/minimal_tray");

    TraySession session;
    if (!session.startDisplay() || !session.startBus() || !session.startWatcher()) {
        std::printf("tray registration: no session: %s\n", qPrintable(session.error()));
        return 1;
    }
    Registrations registrations(session.bus());
    session.bus().connect(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("StatusNotifierItemRegistered"), &registrations, SLOT(registered(QString)));

    // A desktop session's runtime directory is a tmpfs (/run/user/<uid>): one on disk would
    // time the disk's writes of Skylamp's lock file too, which a loaded machine stretches.
    QTemporaryDir runtime(QStringLiteral("/dev/shm/bench_tray_registration-XXXXXX"));
    QProcessEnvironment environment = session.environment();
    if (runtime.isValid())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    // Both are launched the same way: Skylamp's checks find no network and stay local.
    const auto launch = [&](const QString &program) -> std::optional<Launch> {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // A session starts with an empty runtime directory: no lock of an earlier run that
        // ended on a signal is left to be judged.
        QFile::remove(environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/skylamp.lock"));
        const int before = registrations.iconsRead;
        const qint64 startNs = registrations.now();
        process.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"), program});
        // An event loop of its own, not QTest::qWaitFor, which sleeps in steps of 10 ms:
        // the signal is timed as it arrives.
        QEventLoop loop;
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        QObject::connect(&registrations, &Registrations::arrived, &loop, &QEventLoop::quit);
        if (registrations.iconsRead == before)
            loop.exec();
        const bool registered = registrations.iconsRead > before;
        const Launch times {double(registrations.lastAtNs - startNs) / 1e6,
            double(registrations.iconReadAtNs - startNs) / 1e6};
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // Until the watcher has dropped it, the next launch could be confused with it.
        if (!QTest::qWaitFor([&] { return session.registeredItems().isEmpty(); }, 10000))
            std::printf("tray registration: the watcher still holds an item\n");
        return registered ? std::optional(times) : std::nullopt;
    };

    QList<Launch> skylampTimes;
    QList<Launch> minimalTimes;
    // One launch of each first, unmeasured: the page cache then holds both binaries.
    launch(skylamp);
    launch(minimal);
    for (int round = 0; round < rounds; ++round) {
        const auto mine = launch(skylamp);
        const auto bare = launch(minimal);
        if (!mine || !bare) {
            std::printf("tray registration: round %d: %s never showed its icon\n", round + 1,
                mine ? "minimal_tray" : "skylamp");
            return 1;
        }
        skylampTimes.append(*mine);
        minimalTimes.append(*bare);
    }
    std::printf("tray registration over %d launches each (goal: Skylamp registered within 1.1 times the "
                "minimal program):\n",
        rounds);
    double registeredRatio = 0;
    const auto report = [&](const char *what, double Launch::*field) {
        QList<double> mine;
        QList<double> bare;
        for (const Launch &launch : std::as_const(skylampTimes))
            mine.append(launch.*field);
        for (const Launch &launch : std::as_const(minimalTimes))
            bare.append(launch.*field);
        const double ratio = median(mine) / median(bare);
        std::printf("  %-44s skylamp %6.1f ms (min %5.1f)  minimal_tray %6.1f ms (min %5.1f)  ratio %.2f\n",
            what, median(mine), *std::min_element(mine.begin(), mine.end()), median(bare),
            *std::min_element(bare.begin(), bare.end()), ratio);
        return ratio;
    };
    registeredRatio = report("launch to registered with the host (median)", &Launch::registeredMs);
    report("launch to its icon read by the host (median)", &Launch::iconReadMs);
    return registeredRatio <= 1.1 ? 0 : 1;
}

#include "bench_tray_registration.moc"
