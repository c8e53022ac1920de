// SPDX-License-Identifier: MIT
// Start-up and teardown of the delegate: wake-up, launch, About, Quit and destruction.
#include "platform/Menu.h"
#include "support/DelegateFixture.h"

#include <QTest>

// Drives the delegate through its life against the fakes of a DelegateFixture, which record what
// it asks of the tray, network, notifications and dialogs. Each test makes its own fixture, so
// counts start fresh. Waking up comes before finishing the launch: the first makes the item and
// menu, the second marks the service as up.
class LaunchTest final : public QObject {
    Q_OBJECT
private slots:
    void wakeUpMakesTheItemAndAttachesTheMenu();
    void launchMarksTheServiceUp();
    void statusLinesStayHiddenUntilTheFirstCheck();
    void aboutShowsThePanel();
    void destructionTakesTheItemOutOfTheTray();
};

void LaunchTest::wakeUpMakesTheItemAndAttachesTheMenu()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    QCOMPARE(fixture.statusBar.itemsMade, 0);
    QVERIFY(!delegate.statusMenu());

    delegate.awakeFromNib();

    QCOMPARE(fixture.statusBar.itemsMade, 1);
    // The cast brings the fake to the interface type that statusItem() is compared as.
    QCOMPARE(delegate.statusItem(), static_cast<platform::StatusItem *>(fixture.statusBar.lastItem));
    FakeStatusItem &item = fixture.statusItem();
    QVERIFY(item.highlightMode);
    QVERIFY(delegate.statusMenu());
    QCOMPARE(item.menu, delegate.statusMenu());
    QCOMPARE(item.image, delegate.normalStatusImageHighlighted(false));
    QCOMPARE(item.alternateImage, delegate.normalStatusImageHighlighted(true));
    QVERIFY(!delegate.githubIsUp());
    // Nothing is checked before the launch has finished.
    QCOMPARE(fixture.http.started, 0);
    QVERIFY(fixture.reachability.probedHosts.isEmpty());
    QVERIFY(fixture.notifications.delivered.isEmpty());
}

void LaunchTest::launchMarksTheServiceUp()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.delegate();
    delegate.awakeFromNib();
    // Still false after wake-up, so the change seen below is the work of
    // applicationDidFinishLaunching().
    QVERIFY(!delegate.githubIsUp());

    delegate.applicationDidFinishLaunching();

    QVERIFY(delegate.githubIsUp());
    QCOMPARE(fixture.statusBar.itemsMade, 1);
    // The menu is two items longer when kGithubSpeaksStatusPage is set.
    QCOMPARE(delegate.statusMenu()->numberOfItems(), kGithubSpeaksStatusPage ? 12 : 10);
}

void LaunchTest::statusLinesStayHiddenUntilTheFirstCheck()
{
    DelegateFixture fixture;
    // Set before the launch, so that the hidden lines follow from the missing answer and not from
    // an unreachable host.
    fixture.reachability.reachable = true;
    SLAppDelegate &delegate = fixture.launch();

    // The exchange has not answered: the normal glyph, no status lines, no Last Checked line.
    QCOMPARE(fixture.statusItem().image, delegate.normalStatusImageHighlighted(false));
    QVERIFY(delegate.lastChecked()->isHidden());
    QVERIFY(delegate.separatorItem()->isHidden());
    QVERIFY(delegate.githubStatusItem()->isHidden());
    QVERIFY(delegate.githubMessageItem()->isHidden());
    QVERIFY(delegate.githubUpdatedDate()->isHidden());
}

void LaunchTest::aboutShowsThePanel()
{
    DelegateFixture fixture;
    SLAppDelegate &delegate = fixture.launch();
    delegate.showAbout();
    QCOMPARE(fixture.dialogs.aboutPanels, 1);
    QVERIFY(fixture.dialogs.alerts.isEmpty());
}

void LaunchTest::destructionTakesTheItemOutOfTheTray()
{
    DelegateFixture fixture;
    fixture.launch();
    QCOMPARE(fixture.statusBar.itemsRemoved, 0);

    // Only the delegate goes. The fixture and its fake status bar live on, so the removal can be
    // counted afterwards.
    fixture.destroyDelegate();

    QCOMPARE(fixture.statusBar.itemsRemoved, 1);
    QVERIFY(!fixture.statusBar.lastItem);
}

QTEST_MAIN(LaunchTest)
#include "tst_launch.moc"
