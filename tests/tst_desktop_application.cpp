// SPDX-License-Identifier: MIT
// The application's own file, as a login item must name it: the AppImage when Skylamp runs
// from one, else the running executable.
#include "platform/linux/session/DesktopApplication.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each table row puts a value in APPIMAGE, asks a new DesktopApplication for its bundle URL and
// compares the local path with the running executable or with a file in a fresh temporary
// directory. The variable belongs to the whole process, so a row's value would reach the next row
// if it were not removed in between.
class DesktopApplicationTest final : public QObject {
    Q_OBJECT
private slots:
    void bundleURL_data();
    void bundleURL();
    // Qt Test calls this after every row, even one that a failed check ended early.
    void cleanup() { qunsetenv("APPIMAGE"); }
};

void DesktopApplicationTest::bundleURL_data()
{
    QTest::addColumn<QString>("appImage"); // relative to a temporary directory unless absolute
    QTest::addColumn<QString>("expected"); // "<executable>" or a path relative to the directory

    QTest::newRow("no APPIMAGE") << "<unset>"
                                 << "<executable>";
    QTest::newRow("empty APPIMAGE") << ""
                                    << "<executable>";
    QTest::newRow("an existing image") << "<dir>/Skylamp.AppImage"
                                       << "Skylamp.AppImage";
    // The expected name is the link's target, so returning the link's own path fails this row.
    QTest::newRow("an image reached through a link") << "<dir>/link.AppImage"
                                                     << "Skylamp.AppImage";
    QTest::newRow("a relative path") << "Skylamp.AppImage"
                                     << "<executable>";
    QTest::newRow("a missing file") << "<dir>/gone.AppImage"
                                    << "<executable>";
    QTest::newRow("a directory") << "<dir>/folder"
                                 << "<executable>";
}

void DesktopApplicationTest::bundleURL()
{
    QFETCH(QString, appImage);
    QFETCH(QString, expected);

    QTemporaryDir directory;
    // The temporary path may itself lead through a link; without resolving it here, a resolved
    // result would not compare equal.
    const QString dir = QFileInfo(directory.path()).canonicalFilePath();
    QFile image(dir + QStringLiteral("/Skylamp.AppImage"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.close();
    QVERIFY(QFile::link(image.fileName(), dir + QStringLiteral("/link.AppImage")));
    QVERIFY(QDir(dir).mkdir(QStringLiteral("folder")));

    // "<unset>" leaves the variable absent, while the empty row sets it to an empty string. With
    // dir "/tmp/x", "<dir>/folder" becomes "/tmp/x/folder".
    if (appImage != QLatin1String("<unset>"))
        qputenv("APPIMAGE", QString(appImage).replace(QLatin1String("<dir>"), dir).toLocal8Bit());

    const QUrl url = platform::linux_impl::DesktopApplication().bundleURL();
    QVERIFY(url.isLocalFile());
    if (expected == QLatin1String("<executable>"))
        QCOMPARE(url.toLocalFile(), QCoreApplication::applicationFilePath());
    else
        QCOMPARE(url.toLocalFile(), dir + QLatin1Char('/') + expected);
}

// Creates the QCoreApplication that applicationFilePath() needs, without a display.
QTEST_GUILESS_MAIN(DesktopApplicationTest)
#include "tst_desktop_application.moc"
