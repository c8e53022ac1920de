// SPDX-License-Identifier: MIT
// The real binary refuses a second instance for the same user, and takes over a stale lock.
#include "support/ToolRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

QString binary()
{
    return qEnvironmentVariable("SKYLAMP_BINARY");
}

// An environment of the test's own: runtime, config and temporary directories.
QProcessEnvironment environmentIn(const QTemporaryDir &directory, bool withRuntimeDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), directory.filePath("config"));
    environment.insert(QStringLiteral("TMPDIR"), directory.filePath("tmp"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (withRuntimeDir)
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory.filePath("runtime"));
    else
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return environment;
}

// Starts Skylamp; as root inside a network namespace of its own, so its checks reach no network.
// unshare execs the binary in place, so the process id stays Skylamp's.
void startSkylamp(QProcess &process, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    if (::geteuid() == 0)
        process.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"), binary()});
    else
        process.start(binary(), {});
}

// Whether the lock file at `path` names `process` as its holder. The file exists a moment
// before its holder has written its process id into it, and an empty lock file names no
// holder whose death would make it stale.
bool holdsLock(const QProcess &process, const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.readLine().trimmed() == QByteArray::number(process.processId());
}

void makeDirectories(const QTemporaryDir &directory)
{
    for (const char *name : {"config", "tmp", "runtime"})
        QVERIFY(QDir(directory.path()).mkpath(QString::fromLatin1(name)));
    QVERIFY(QFile::setPermissions(
        directory.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

class SingleInstanceTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartSaysSoAndExits_data();
    void secondStartSaysSoAndExits();
    void staleLockIsTakenOver();
    void lockFileLeftBehind_data();
    void lockFileLeftBehind();
};

void SingleInstanceTest::initTestCase()
{
    QVERIFY2(QFile::exists(binary()), "SKYLAMP_BINARY does not name the built skylamp");
}

void SingleInstanceTest::secondStartSaysSoAndExits_data()
{
    QTest::addColumn<bool>("withRuntimeDir");
    QTest::addColumn<QString>("lockFile");

    QTest::newRow("lock in XDG_RUNTIME_DIR") << true << "runtime/skylamp.lock";
    QTest::newRow("lock in the temporary directory")
        << false << QStringLiteral("tmp/skylamp-%1.lock").arg(getuid());
}

void SingleInstanceTest::secondStartSaysSoAndExits()
{
    QFETCH(bool, withRuntimeDir);
    QFETCH(QString, lockFile);

    QTemporaryDir directory;
    makeDirectories(directory);
    const QProcessEnvironment environment = environmentIn(directory, withRuntimeDir);

    QProcess first;
    startSkylamp(first, environment);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holdsLock(first, directory.filePath(lockFile)), 20000);

    QProcess second;
    startSkylamp(second, environment);
    QVERIFY(processEnds(second, 20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.readAllStandardError().contains("Skylamp is already running.\n"),
        "the second instance does not say why it left");

    // The first one is still there, and a third start after it has gone runs normally.
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(processEnds(first, 20000));

    QProcess third;
    startSkylamp(third, environment);
    QVERIFY(third.waitForStarted());
    QVERIFY2(!processEnds(third, 1500), "a start after the first instance ended was refused");
    third.terminate();
    QVERIFY(processEnds(third, 20000));
}

void SingleInstanceTest::staleLockIsTakenOver()
{
    QTemporaryDir directory;
    makeDirectories(directory);

    // A lock left behind by an instance that was killed and could not clean up.
    const QProcessEnvironment environment = environmentIn(directory, true);
    QProcess killed;
    startSkylamp(killed, environment);
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holdsLock(killed, directory.filePath("runtime/skylamp.lock")), 20000);
    killed.kill();
    QVERIFY(processEnds(killed, 20000));
    QVERIFY(QFile::exists(directory.filePath("runtime/skylamp.lock")));

    QProcess skylamp;
    startSkylamp(skylamp, environment);
    QVERIFY(skylamp.waitForStarted());
    QVERIFY2(!processEnds(skylamp, 1500), qPrintable(QString::fromUtf8(skylamp.readAllStandardError())));
    skylamp.terminate();
    QVERIFY(processEnds(skylamp, 20000));
}

void SingleInstanceTest::lockFileLeftBehind_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<bool>("starts");

    // This test process stands for a live holder; a lock names its holder's program too,
    // and one whose process id now runs another program is stale.
    const QByteArray liveHolder = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    QTest::newRow("empty, older than a few seconds") << QByteArray() << false << true;
    QTest::newRow("empty, being made") << QByteArray() << true << false;
    QTest::newRow("no process id, older than a few seconds") << QByteArray("not a lock\n") << false << true;
    QTest::newRow("names a live holder, old") << liveHolder << false << false;
    QTest::newRow("names a live holder, fresh") << liveHolder << true << false;
}

void SingleInstanceTest::lockFileLeftBehind()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, fresh);
    QFETCH(bool, starts);

    QTemporaryDir directory;
    makeDirectories(directory);
    QFile lock(directory.filePath("runtime/skylamp.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    QCOMPARE(lock.write(contents), contents.size());
    lock.close();
    // A fresh one is kept fresh while Skylamp starts, however long that takes.
    QTimer touch;
    const auto setAge = [&] {
        QVERIFY(lock.open(QIODevice::ReadWrite));
        const QDateTime when
            = fresh ? QDateTime::currentDateTime() : QDateTime::currentDateTime().addSecs(-60);
        QVERIFY(lock.setFileTime(when, QFileDevice::FileModificationTime));
        lock.close();
    };
    setAge();
    QObject::connect(&touch, &QTimer::timeout, &touch, setAge);
    if (fresh)
        touch.start(100);

    QProcess skylamp;
    startSkylamp(skylamp, environmentIn(directory, true));
    QVERIFY(skylamp.waitForStarted());
    if (starts) {
        QTRY_VERIFY_WITH_TIMEOUT(holdsLock(skylamp, lock.fileName()), 20000);
        QCOMPARE(skylamp.state(), QProcess::Running);
        skylamp.terminate();
        QVERIFY(processEnds(skylamp, 20000));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(skylamp.state(), QProcess::NotRunning, 20000);
    QCOMPARE(skylamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(skylamp.exitCode(), 0);
    QVERIFY(skylamp.readAllStandardError().contains("Skylamp is already running.\n"));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), contents);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "support/ToolRun.h"
#include "tst_single_instance.moc"
