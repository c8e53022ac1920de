// SPDX-License-Identifier: MIT
// How the real binary ends: the session's signals go through the Quit path (status 0, the
// item gone from the tray host, the lock free), and without a display it says so and exits 1.
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

// Runs the real binary as a child process and judges it from outside: by exit status, by the items
// registered with the tray watcher, by standard error and by files left behind. Tests that need a
// tray build a TraySession of their own, bringing up display, bus and watcher before Skylamp
// starts. A registered item is the sign that start-up has got far enough for a signal to be sent.
// The _data functions supply the rows that the test of the same name fetches.
class LifecycleTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signalEndsThroughQuit_data();
    void signalEndsThroughQuit();
    void signalIgnoredByTheStarterStaysIgnored_data();
    void signalIgnoredByTheStarterStaysIgnored();
    void noDisplaySaysSoAndExitsWithOne_data();
    void noDisplaySaysSoAndExitsWithOne();
    void plantedIconFilesHoldNothing_data();
    void plantedIconFilesHoldNothing();
};

void LifecycleTest::initTestCase()
{
    QVERIFY2(QFile::exists(qEnvironmentVariable("SKYLAMP_BINARY")), "SKYLAMP_BINARY names no binary");
}

void LifecycleTest::signalEndsThroughQuit_data()
{
    QTest::addColumn<int>("signalNumber");
    // The cast gives the value the column's type, int, which the row and QFETCH must agree on.
    QTest::newRow("SIGTERM, as at logout") << int(SIGTERM);
    QTest::newRow("SIGINT, as Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGHUP, as a closed terminal") << int(SIGHUP);
}

void LifecycleTest::signalEndsThroughQuit()
{
    QFETCH(int, signalNumber);

    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(session.startWatcher(), qPrintable(session.error()));
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    // The signal waits for the item, so that it meets a running Skylamp and not one still starting
    // up.
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 30000);

    QCOMPARE(::kill(pid_t(skylamp->processId()), signalNumber), 0);
    QVERIFY2(processEnds(*skylamp, 30000), "Skylamp did not end on the signal");
    // A process killed by the signal's default action would be reported as CrashExit. NormalExit
    // with code 0 shows that Skylamp handled the signal and returned by itself.
    QCOMPARE(skylamp->exitStatus(), QProcess::NormalExit);
    QVERIFY2(skylamp->exitCode() == 0, qPrintable(session.skylampOutput()));
    // Polled, because the watcher's list may change a little after the process has ended.
    QTRY_COMPARE_WITH_TIMEOUT(session.registeredItems(), QStringList(), 10000);

    // The lock went with it: the next start is not refused and shows its item.
    QProcess *next = session.startSkylamp();
    QVERIFY2(next, qPrintable(session.error()));
    // The wait also ends when the process does, so a refused start fails at once and not after 30
    // seconds. The check that follows tells the two outcomes apart.
    QTRY_VERIFY2_WITH_TIMEOUT(session.registeredItems().size() == 1 || next->state() != QProcess::Running,
        "the next start showed no item", 30000);
    QVERIFY2(next->state() == QProcess::Running, qPrintable(session.skylampOutput()));
    next->terminate();
    QVERIFY(processEnds(*next, 30000));
    QCOMPARE(next->exitStatus(), QProcess::NormalExit);
    QCOMPARE(next->exitCode(), 0);
}

void LifecycleTest::signalIgnoredByTheStarterStaysIgnored_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGHUP, as under nohup") << int(SIGHUP);
    QTest::newRow("SIGINT, as a shell's background job") << int(SIGINT);
}

void LifecycleTest::signalIgnoredByTheStarterStaysIgnored()
{
    QFETCH(int, signalNumber);

    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(session.startWatcher(), qPrintable(session.error()));
    QProcess skylamp;
    skylamp.setProcessEnvironment(session.environment());
    skylamp.setStandardOutputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec. An ignored signal stays ignored across exec, so
    // Skylamp starts with it just as it would under nohup, while the test process keeps its own
    // disposition.
    skylamp.setChildProcessModifier([signalNumber] { std::signal(signalNumber, SIG_IGN); });
    skylamp.start(qEnvironmentVariable("SKYLAMP_BINARY"), {});
    QVERIFY(skylamp.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(session.registeredItems().size() == 1, 30000);

    QCOMPARE(::kill(pid_t(skylamp.processId()), signalNumber), 0);
    // Passing means that the full 1.5 seconds go by with the process still running. The item is
    // counted afterwards to show that it also stayed in the tray.
    QVERIFY2(!processEnds(skylamp, 1500), "an ignored signal ended Skylamp");
    QCOMPARE(session.registeredItems().size(), 1);

    // SIGTERM, the session's own request, still ends it.
    skylamp.terminate();
    QVERIFY(processEnds(skylamp, 30000));
    QCOMPARE(skylamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(skylamp.exitCode(), 0);
}

void LifecycleTest::noDisplaySaysSoAndExitsWithOne_data()
{
    // An empty string in these columns means that the variable is removed from the child's
    // environment, not set to an empty value.
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("platform");

    // "@" stands for the test's own directory, where no server listens, and "$DISPLAY" for
    // an X server with one screen.
    QTest::newRow("neither DISPLAY nor WAYLAND_DISPLAY") << QString() << QString() << QString();
    // If the server's display is ":99", this becomes ":99.3". The server answers, but its single
    // screen is number 0, so opening screen 3 fails.
    QTest::newRow("a screen that the X server lacks") << "$DISPLAY.3" << QString() << QString();
    QTest::newRow("a screen that the X server lacks, X asked for") << "$DISPLAY.1" << QString() << "xcb";
    QTest::newRow("an X display that cannot be opened") << "@/no-server:0" << QString() << QString();
    QTest::newRow("a Wayland display that cannot be opened") << QString() << "@/wayland-0" << QString();
    QTest::newRow("X asked for, only a Wayland name given") << QString() << "@/wayland-0"
                                                            << "xcb";
}

void LifecycleTest::noDisplaySaysSoAndExitsWithOne()
{
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platform);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("runtime")));
    // An X server of the test's own, with one screen.
    TraySession session;
    // Only rows that mention $DISPLAY need a server. The others run without one being started.
    if (display.contains(QLatin1String("$DISPLAY")))
        QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Works on a copy of the value, filling in both placeholders. With the directory /tmp/x,
    // "@/wayland-0" becomes "/tmp/x/wayland-0".
    const auto set = [&](const QString &name, const QString &value) {
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name,
                QString(value)
                    .replace(QLatin1Char('@'), directory.path())
                    .replace(QLatin1String("$DISPLAY"), session.display()));
    };
    set(QStringLiteral("DISPLAY"), display);
    set(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
    set(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // The runtime directory, the configuration and the bus address are all redirected, so the
    // child doesn't touch those of the user who runs the test.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), directory.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));

    QProcess skylamp;
    skylamp.setProcessEnvironment(environment);
    skylamp.setWorkingDirectory(directory.path());
    // An abort would leave its core file in the working directory.
    skylamp.setChildProcessModifier([] {
        // Set in the child alone, before exec, so the test's own limits stay as they are. With a
        // core size limit of 0 an abort would leave no file for the last check to find.
        const rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
    });
    skylamp.start(qEnvironmentVariable("SKYLAMP_BINARY"), {});
    QVERIFY(processEnds(skylamp, 30000));

    // Tells a deliberate exit with 1 from an abort, which would be reported as CrashExit.
    QCOMPARE(skylamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(skylamp.exitCode(), 1);
    // The whole of standard error is compared, so an extra line from Qt or the X libraries fails
    // the test as well.
    QCOMPARE(QString::fromLocal8Bit(skylamp.readAllStandardError()),
        QStringLiteral("Skylamp needs a graphical desktop session (no display found).\n"));
    QCOMPARE(QDir(directory.path()).entryList({QStringLiteral("core*")}, QDir::Files), QStringList());
}

void LifecycleTest::plantedIconFilesHoldNothing_data()
{
    QTest::addColumn<QString>("planted"); // below $XDG_RUNTIME_DIR/skylamp/icons/hicolor
    QTest::addColumn<bool>("fifo"); // else a link to a file of the user's

    const QString icon = QStringLiteral("scalable/status/skylamp-normal-symbolic.svg");
    QTest::newRow("a FIFO as index.theme") << "index.theme" << true;
    QTest::newRow("a FIFO as the icon") << icon << true;
    QTest::newRow("a link as the icon") << icon << false;
}

void LifecycleTest::plantedIconFilesHoldNothing()
{
    QFETCH(QString, planted);
    QFETCH(bool, fifo);

    TraySession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.error()));
    QVERIFY2(session.startBus(), qPrintable(session.error()));
    QVERIFY2(session.startWatcher(), qPrintable(session.error()));
    // Taken from the session's environment, so that the file is planted below the same runtime
    // directory that Skylamp is given.
    const QString theme = session.environment().value(QStringLiteral("XDG_RUNTIME_DIR"))
        + QStringLiteral("/skylamp/icons/hicolor");
    const QString plantedPath = theme + QLatin1Char('/') + planted;
    // Skylamp has not run yet, so the directories above the planted file have to be made here.
    QVERIFY(QDir().mkpath(QFileInfo(plantedPath).path()));
    // The target of the link row. Writing through the link instead of replacing it would change
    // this text, which is compared again at the end.
    const QString usersFile = session.directory() + QStringLiteral("/notes.txt");
    QFile notes(usersFile);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("the user's own\n");
    notes.close();
    // Opening a FIFO blocks until the other end is opened too, so a start that simply opened the
    // planted path would hang.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(plantedPath).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(usersFile, plantedPath));

    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    // What was planted is replaced by a file of Skylamp's own (renamed into place whole), and
    // the item comes.
    const auto replaced = [&plantedPath] {
        // isFile() follows links and is true for a link to notes.txt, so isSymLink() has to rule
        // that out. A FIFO fails isFile() by itself.
        const QFileInfo info(plantedPath);
        return info.isFile() && !info.isSymLink();
    };
    // Kept in a variable and verified only after the block below, because a failing QVERIFY2
    // returns at once and would skip it.
    const bool written = QTest::qWaitFor(replaced, 30000);
    if (!written) {
        // Frees a start that waits on the FIFO, so that it can be ended.
        const int fd = ::open(QFile::encodeName(plantedPath).constData(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK, opening for writing fails when nobody is reading, so the test itself
        // can't hang here. If a reader is waiting, the open lets it go on and the close gives it
        // end of file.
        if (fd >= 0)
            ::close(fd);
    }
    QVERIFY2(written, qPrintable(session.skylampOutput()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 30000);
    QFile notesAfter(usersFile);
    QVERIFY(notesAfter.open(QIODevice::ReadOnly));
    QCOMPARE(notesAfter.readAll(), QByteArray("the user's own\n"));

    // Having replaced the planted file, Skylamp must still end in the ordinary way, with status 0.
    QCOMPARE(::kill(pid_t(skylamp->processId()), SIGTERM), 0);
    QVERIFY2(processEnds(*skylamp, 30000), "Skylamp did not end on SIGTERM");
    QCOMPARE(skylamp->exitStatus(), QProcess::NormalExit);
    QVERIFY2(skylamp->exitCode() == 0, qPrintable(session.skylampOutput()));
}

QTEST_MAIN(LifecycleTest)
#include "tst_lifecycle.moc"
