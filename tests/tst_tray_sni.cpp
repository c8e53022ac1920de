// SPDX-License-Identifier: MIT
// The skylamp binary as a StatusNotifierItem: a watcher on a private session bus
// plays the tray host, and the test reads and drives the item as a host would.
#include "SLBuildConfig.h"
#include "SLConstants.h"
#include "support/GlyphCheck.h"
#include "support/StatusNotifierClient.h"
#include "support/ToolRun.h"
#include "support/TraySession.h"

#include <QFile>
#include <QIcon>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// The Statuspage build adds the Affected line and Open Status Page.
constexpr int kEntries = kGithubSpeaksStatusPage ? 12 : 10;
// The status lines run from index 4 to this one.
constexpr int kLastStatusLine = kGithubSpeaksStatusPage ? 7 : 6;

} // namespace

class TraySniTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void menuHasItsEntries_data();
    void menuHasItsEntries();
    void statusSeparatorFollowsTheStatusLines();
    void iconIsTheBlackGlyph();
    void itemIsAMenu();
    void hostFindsTheThemedIcon();
    void openMenuKeepsTheBlackGlyph();
    void openAtLoginMarkFollowsTheSetting();
    void quitEndsWithStatusZero();

private:
    // The glyph every pixmap of the icon shows in `colour`, or empty.
    QString iconGlyph(const QColor &colour);
    QList<DBusMenuEntry> entries();

    TraySession m_session;
    QProcess *m_skylamp = nullptr;
    std::unique_ptr<StatusNotifierClient> m_item;
};

void TraySniTest::initTestCase()
{
    QVERIFY2(m_session.startDisplay(), qPrintable(m_session.error()));
    QVERIFY2(m_session.startBus(), qPrintable(m_session.error()));
    QVERIFY2(m_session.startWatcher(), qPrintable(m_session.error()));
    m_skylamp = m_session.startSkylamp();
    QVERIFY2(m_skylamp, qPrintable(m_session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_session.registeredItems().size() == 1, qPrintable(m_session.skylampOutput()), 20000);
    m_item = std::make_unique<StatusNotifierClient>(m_session.bus(), m_session.registeredItems().first());
}

QString TraySniTest::iconGlyph(const QColor &colour)
{
    const QList<QImage> pixmaps = m_item->iconPixmaps();
    QString glyph;
    for (const QImage &pixmap : pixmaps) {
        const QString shown = shownGlyph(pixmap, colour, {pixmap.height()});
        if (shown.isEmpty() || (!glyph.isEmpty() && shown != glyph))
            return QString();
        glyph = shown;
    }
    return glyph;
}

QList<DBusMenuEntry> TraySniTest::entries()
{
    const auto layout = m_item->layout();
    return layout ? layout->children : QList<DBusMenuEntry>();
}

void TraySniTest::menuHasItsEntries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("type");
    // Empty for the lines, whose text comes from the check cycle.
    QTest::addColumn<QString>("label");
    // Whether the entry shows from the start; the lines show once a check fills them.
    QTest::addColumn<bool>("alwaysShown");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("toggleType");
    QTest::addColumn<QStringList>("shortcut");

    const QString standard = QStringLiteral("standard");
    const QString separator = QStringLiteral("separator");
    const QString none;
    QTest::newRow("About") << 0 << standard << QStringLiteral("About Skylamp") << true << true << none
                           << QStringList();
    QTest::newRow("Refresh") << 1 << standard << QStringLiteral("Refresh") << true << true << none
                             << QStringList {QStringLiteral("Control+R")};
    QTest::newRow("Last Checked line") << 2 << standard << none << false << false << none << QStringList();
    QTest::newRow("status separator") << 3 << separator << none << false << true << none << QStringList();
    QTest::newRow("status line") << 4 << standard << none << false << false << none << QStringList();
    QTest::newRow("message line") << 5 << standard << none << false << false << none << QStringList();
    // No check without a network ever shows the Affected line and Open Status Page.
    const int added = kGithubSpeaksStatusPage ? 2 : 0;
    if (kGithubSpeaksStatusPage)
        QTest::newRow("Affected line") << 6 << standard << none << false << false << none << QStringList();
    QTest::newRow("updated line") << 6 + added / 2 << standard << none << false << false << none
                                  << QStringList();
    if (kGithubSpeaksStatusPage)
        QTest::newRow("Open Status Page")
            << 8 << standard << QStringLiteral("Open Status Page") << false << true << none << QStringList();
    QTest::newRow("fixed separator") << 7 + added << separator << none << true << true << none
                                     << QStringList();
    QTest::newRow("Open at Login") << 8 + added << standard << QStringLiteral("Open at Login") << true << true
                                   << QStringLiteral("checkmark") << QStringList();
    QTest::newRow("Quit") << 9 + added << standard << QStringLiteral("Quit Skylamp") << true << true << none
                          << QStringList();
}

void TraySniTest::menuHasItsEntries()
{
    QFETCH(int, index);
    QFETCH(QString, type);
    QFETCH(QString, label);
    QFETCH(bool, alwaysShown);
    QFETCH(bool, enabled);
    QFETCH(QString, toggleType);
    QFETCH(QStringList, shortcut);

    // A host that calls nothing but GetLayout gets every entry with all it needs to draw it.
    const QList<DBusMenuEntry> menu = entries();
    QVERIFY2(menu.size() == kEntries, qPrintable(m_item->error()));
    const DBusMenuEntry &entry = menu.at(index);
    QCOMPARE(entry.type(), type);
    QVERIFY(entry.children.isEmpty());
    if (type == QLatin1String("separator")) {
        if (alwaysShown)
            QVERIFY(entry.isVisible());
        return;
    }
    if (alwaysShown) {
        QVERIFY(entry.isVisible());
        QCOMPARE(StatusNotifierClient::shownLabel(entry.label()), label);
    } else if (!entry.isVisible()) {
        // A line that no check has filled yet is empty.
        QCOMPARE(StatusNotifierClient::shownLabel(entry.label()), label);
    } else if (index == 2) {
        QVERIFY2(StatusNotifierClient::shownLabel(entry.label()).startsWith(QLatin1String("Last Checked: ")),
            qPrintable(entry.label()));
    } else {
        // Without a network every check fails, and a failure names itself.
        QVERIFY(!entry.label().isEmpty());
    }
    // Qt disables a QAction while it is hidden, and exports whichever state it synced last.
    if (entry.isVisible())
        QCOMPARE(entry.isEnabled(), enabled);
    QCOMPARE(entry.toggleType(), toggleType);
    if (!toggleType.isEmpty())
        QCOMPARE(entry.toggleState(), 0);
    QCOMPARE(entry.shortcut(), shortcut);
}

void TraySniTest::statusSeparatorFollowsTheStatusLines()
{
    const QList<DBusMenuEntry> menu = entries();
    QCOMPARE(menu.size(), kEntries);
    bool anyLineShown = false;
    for (int line = 4; line <= kLastStatusLine; ++line)
        anyLineShown = anyLineShown || menu.at(line).isVisible();
    QCOMPARE(menu.at(3).isVisible(), anyLineShown);
}

void TraySniTest::iconIsTheBlackGlyph()
{
    const QList<QImage> pixmaps = m_item->iconPixmaps();
    QVERIFY2(!pixmaps.isEmpty(), qPrintable(m_item->error()));
    // Drawn at each size a host may pick, the tray's default 22 among them; iconGlyph finds
    // the glyph in every one at its own size.
    QList<int> sides;
    for (const QImage &pixmap : pixmaps) {
        QCOMPARE(pixmap.height(), pixmap.width());
        sides.append(pixmap.width());
    }
    QCOMPARE(sides, (QList<int> {16, 22, 24, 32, 48, 64}));
    QTRY_VERIFY_WITH_TIMEOUT(!iconGlyph(Qt::black).isEmpty(), 10000);
    QVERIFY(iconGlyph(Qt::white).isEmpty());
}

void TraySniTest::itemIsAMenu()
{
    // A host that reads ItemIsMenu opens its own menu on a left click, and one that looks
    // for Activate in the introspection (GNOME's extension) finds none.
    QCOMPARE(m_item->property(QStringLiteral("ItemIsMenu")), std::optional<QVariant>(true));
    QVERIFY(
        !m_item->introspect(QStringLiteral("/StatusNotifierItem")).contains(QLatin1String("\"Activate\"")));
    // A host that calls Activate all the same, and draws nothing (LXQt, MATE), gets the
    // menu Skylamp draws; a second Activate closes it, as a second click would.
    QVERIFY(!m_session.popupMenuShown());
    QVERIFY2(m_item->callItem(QStringLiteral("Activate"), {100, 100}), qPrintable(m_item->error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.popupMenuShown(), 10000);
    QVERIFY2(m_item->callItem(QStringLiteral("Activate"), {100, 100}), qPrintable(m_item->error()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.popupMenuShown(), 10000);
}

void TraySniTest::openMenuKeepsTheBlackGlyph()
{
    QTRY_VERIFY_WITH_TIMEOUT(!iconGlyph(Qt::black).isEmpty(), 10000);
    // What a dbusmenu host sends around showing the menu; it draws its own highlight.
    QVERIFY2(m_item->aboutToShow(0), qPrintable(m_item->error()));
    QVERIFY2(m_item->event(0, QStringLiteral("opened")), qPrintable(m_item->error()));
    QTest::qWait(500);
    QVERIFY(!iconGlyph(Qt::black).isEmpty());
    QVERIFY(iconGlyph(Qt::white).isEmpty());
    QVERIFY2(m_item->event(0, QStringLiteral("closed")), qPrintable(m_item->error()));
}

void TraySniTest::hostFindsTheThemedIcon()
{
    // The host reads IconName and IconThemePath and looks the name up there, as GTK and
    // Qt hosts do; Skylamp runs from its build tree, so the theme is its runtime copy.
    QString line;
    QStringList seen;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            seen += m_session.watcherOutput();
            const QStringList icons = seen.filter(QRegularExpression(QStringLiteral("^icon ")));
            line = icons.isEmpty() ? QString() : icons.last();
            return line.contains(QLatin1String("-symbolic /"));
        }(),
        qPrintable(seen.join(QLatin1Char('\n'))), 20000);
    const QStringList words = line.split(QLatin1Char(' '));
    QCOMPARE(words.size(), 3);
    QVERIFY(words.at(1) == QLatin1String("skylamp-normal-symbolic")
        || words.at(1) == QLatin1String("skylamp-warning-symbolic"));
    const QString file = words.at(2);
    QVERIFY2(file.startsWith(m_session.directory() + QStringLiteral("/runtime/skylamp/icons/hicolor/")),
        qPrintable(file));
    QVERIFY(file.endsWith(QStringLiteral("/scalable/status/") + words.at(1) + QStringLiteral(".svg")));
    QFile svg(file);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QVERIFY(svg.readAll().contains("class=\"ColorScheme-Text\""));
    const QIcon icon(file);
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(QSize(22, 22)).toImage().isNull());
}

void TraySniTest::openAtLoginMarkFollowsTheSetting()
{
    const auto openAtLogin = [this] {
        for (const DBusMenuEntry &entry : entries()) {
            if (StatusNotifierClient::shownLabel(entry.label()) == QLatin1String("Open at Login"))
                return entry;
        }
        return DBusMenuEntry();
    };
    const QString autostartEntry = m_session.directory() + QStringLiteral("/config/autostart/")
        + QStringLiteral(SKYLAMP_APPLICATION_ID) + QStringLiteral(".desktop");
    QCOMPARE(openAtLogin().toggleState(), 0);
    QVERIFY(!QFile::exists(autostartEntry));

    // Each click changes the setting, and the mark the host reads follows it.
    QVERIFY2(m_item->event(openAtLogin().id, QStringLiteral("clicked")), qPrintable(m_item->error()));
    QTRY_COMPARE_WITH_TIMEOUT(openAtLogin().toggleState(), 1, 10000);
    QVERIFY(QFile::exists(autostartEntry));
    QVERIFY2(m_item->event(openAtLogin().id, QStringLiteral("clicked")), qPrintable(m_item->error()));
    QTRY_COMPARE_WITH_TIMEOUT(openAtLogin().toggleState(), 0, 10000);
    QVERIFY(!QFile::exists(autostartEntry));
}

void TraySniTest::quitEndsWithStatusZero()
{
    const QList<DBusMenuEntry> menu = entries();
    QCOMPARE(menu.size(), kEntries);
    QCOMPARE(StatusNotifierClient::shownLabel(menu.last().label()), QStringLiteral("Quit Skylamp"));
    QVERIFY2(m_item->event(menu.last().id, QStringLiteral("clicked")), qPrintable(m_item->error()));
    QVERIFY2(processEnds(*m_skylamp, 20000), qPrintable(m_session.skylampOutput()));
    QCOMPARE(m_skylamp->exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_skylamp->exitCode() == 0, qPrintable(m_session.skylampOutput()));
    QTRY_VERIFY_WITH_TIMEOUT(m_session.registeredItems().isEmpty(), 10000);
}

QTEST_MAIN(TraySniTest)
#include "tst_tray_sni.moc"
