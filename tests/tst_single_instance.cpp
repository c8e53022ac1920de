// SPDX-License-Identifier: MIT
// The real binary refuses a second instance for the same user, takes over a stale lock (once,
// however two starts meet), and says why when no lock can be made. The test runs in a mount
// namespace of its own, for runtime directories that are full or read-only.
#include "support/MountNamespace.h"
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

#include <signal.h>
#include <sys/stat.h>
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

// Whether the process is stopped (SIGSTOP), from the state in /proc/<pid>/stat.
bool isStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd > 0 && line.mid(nameEnd + 2, 1) == "T";
}

// Whether the process has the file at `path` open.
bool hasOpen(qint64 pid, const QString &path)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &descriptor :
        descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (descriptor.symLinkTarget() == path)
            return true;
    }
    return false;
}

void setAge(const QString &path, int seconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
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
    void takeOverMeetsAStoppedStart_data();
    void takeOverMeetsAStoppedStart();
    void lockCannotBeMade_data();
    void lockCannotBeMade();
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
    // The runtime directory is this machine's, whatever host name or id a lock in it names.
    // No process has the largest process id.
    const QByteArray goneElsewhere = "2147483647\nskylamp\nanother-host.example\n";
    QTest::newRow("names another host, the holder gone") << goneElsewhere << false << true;
    QTest::newRow("names another host and host id, the holder gone") << goneElsewhere
            + "0123456789abcdef0123456789abcdef\n" << false << true;
    const QByteArray liveElsewhere = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "\nanother-host.example\n";
    QTest::newRow("names another host, the holder alive") << liveElsewhere << false << false;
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

void SingleInstanceTest::takeOverMeetsAStoppedStart_data()
{
    QTest::addColumn<bool>("takeOverGoesStale");

    QTest::newRow("the other start comes while the stopped one takes the lock over") << false;
    // Stopped for longer than QLockFile lets a lock of a short task stand (30 s): the other
    // start takes the stopped one's take-over as stale, and goes on.
    QTest::newRow("the other start comes after the stopped one's take-over went stale") << true;
}

void SingleInstanceTest::takeOverMeetsAStoppedStart()
{
    QFETCH(bool, takeOverGoesStale);

    const QString stopAtFlock = qEnvironmentVariable("SKYLAMP_STOP_AT_FLOCK");
    QVERIFY2(QFile::exists(stopAtFlock), "SKYLAMP_STOP_AT_FLOCK does not name the built helper");
    QTemporaryDir directory;
    makeDirectories(directory);
    // The lock of an instance that died before it wrote its process id: any start takes it over.
    const QString runtime = QFileInfo(directory.filePath("runtime")).canonicalFilePath();
    const QString lockPath = runtime + QStringLiteral("/skylamp.lock");
    QVERIFY(QFile(lockPath).open(QIODevice::WriteOnly));
    setAge(lockPath, 60);
    QProcessEnvironment environment = environmentIn(directory, true);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    // The first start stops when it locks the lock file to take it over.
    QProcessEnvironment stopping = environment;
    stopping.insert(QStringLiteral("LD_PRELOAD"), stopAtFlock);
    stopping.insert(QStringLiteral("SKYLAMP_STOP_AT_FLOCK_OF"), lockPath);
    // A sanitizer build's runtime would insist on coming first.
    stopping.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    QProcess stopped;
    startSkylamp(stopped, stopping);
    QVERIFY(stopped.waitForStarted());
    // Found by what it has done: it judged the lock dead and opened it, and stands stopped.
    QTRY_VERIFY_WITH_TIMEOUT(isStopped(stopped.processId()) && hasOpen(stopped.processId(), lockPath), 20000);
    QVERIFY(QFile::exists(lockPath));
    // A take-over holds a lock of its own on <lock>.rmlock while it works, as Qt's does.
    if (takeOverGoesStale && QFile::exists(lockPath + QStringLiteral(".rmlock")))
        setAge(lockPath + QStringLiteral(".rmlock"), 60);

    QProcess other;
    startSkylamp(other, environment);
    QVERIFY(other.waitForStarted());
    // It takes the lock over, or leaves.
    QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning || holdsLock(other, lockPath), 20000);
    const bool otherRuns = other.state() == QProcess::Running;

    QCOMPARE(::kill(pid_t(stopped.processId()), SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(stopped.state() == QProcess::NotRunning || holdsLock(stopped, lockPath), 20000);
    const bool stoppedRuns = stopped.state() == QProcess::Running;

    // One instance, named by the lock; the other start says why it left.
    QVERIFY2(otherRuns != stoppedRuns, otherRuns ? "both starts run" : "neither start runs");
    QProcess &running = stoppedRuns ? stopped : other;
    QProcess &left = stoppedRuns ? other : stopped;
    QVERIFY(holdsLock(running, lockPath));
    QCOMPARE(left.exitStatus(), QProcess::NormalExit);
    QCOMPARE(left.exitCode(), 0);
    QVERIFY(left.readAllStandardError().contains("Skylamp is already running.\n"));
    running.terminate();
    QVERIFY(processEnds(running, 20000));
}

void SingleInstanceTest::lockCannotBeMade_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("why");

    QTest::newRow("a read-only runtime directory") << "read-only"
                                                   << "cannot be made (Read-only file system)";
    QTest::newRow("a full runtime directory") << "full"
                                              << "cannot be made (No space left on device)";
    // QLockFile would read it, and wait there for a writer for good.
    QTest::newRow("a FIFO at the lock's name") << "fifo"
                                               << "is not a regular file";
}

void SingleInstanceTest::lockCannotBeMade()
{
    QFETCH(QString, fault);
    QFETCH(QString, why);

    if (!MountNamespace::entered())
        QSKIP(qPrintable(MountNamespace::missingReason()));
    QTemporaryDir directory;
    makeDirectories(directory);
    const QString runtime = directory.filePath("runtime");
    SmallFileSystem fileSystem(runtime, 16 * 4096);
    QVERIFY(fileSystem.isMounted());
    const QString lockPath = runtime + QStringLiteral("/skylamp.lock");
    if (fault == QLatin1String("read-only"))
        QVERIFY(fileSystem.makeReadOnly());
    else if (fault == QLatin1String("full"))
        QVERIFY(fileSystem.fill());
    else
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);

    QProcess skylamp;
    startSkylamp(skylamp, environmentIn(directory, true));
    QVERIFY(skylamp.waitForStarted());
    QVERIFY(processEnds(skylamp, 20000));

    // Nothing would keep a second instance away: none runs, and the line says why.
    QCOMPARE(skylamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(skylamp.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(skylamp.readAllStandardError()),
        QStringLiteral("Skylamp cannot start: the lock file %1 %2.\n").arg(lockPath, why));
}

int main(int argc, char **argv)
{
    // Before any thread starts.
    MountNamespace::enter();
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "support/ToolRun.h"
#include "tst_single_instance.moc"
