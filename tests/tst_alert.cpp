// SPDX-License-Identifier: MIT
// The real modal alert: headline, informative text as plain text, one button.
#include "platform/linux/session/MessageBoxDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

// runModalAlert blocks in an event loop while its box shows, so the tests cannot look at the box
// after the call. A timer started beforehand fires inside that loop, records what is on screen
// into locals and clicks the button, which lets the call return; the checks come after that. The
// second test asks for another alert from within such a callback and expects that call to return
// without showing one.
class AlertTest final : public QObject {
    Q_OBJECT
private slots:
    void showsBothTextsAsPlainTextWithOneButton_data();
    void showsBothTextsAsPlainTextWithOneButton();
    void secondAlertWhileOneShowsReturnsAtOnce();
};

void AlertTest::showsBothTextsAsPlainTextWithOneButton_data()
{
    QTest::addColumn<QString>("informativeText");

    QTest::newRow("removal text")
        << "Failed to remove Skylamp from your login items. You can remove it manually in "
           "your desktop's startup applications settings or in ~/.config/autostart";
    QTest::newRow("addition text")
        << "Failed to add Skylamp to your login items. You can add it manually in "
           "your desktop's startup applications settings or in ~/.config/autostart";
    QTest::newRow("text that looks like markup") << "<b>not bold</b> &amp; <a href=\"x\">no link</a>";
}

void AlertTest::showsBothTextsAsPlainTextWithOneButton()
{
    QFETCH(QString, informativeText);

    struct Seen {
        bool found = false;
        QString text;
        // Starts at a value other than the expected Qt::PlainText, so a label that is not found
        // fails the comparison.
        Qt::TextFormat textFormat = Qt::AutoText;
        QString informative;
        Qt::TextFormat informativeFormat = Qt::AutoText;
        qsizetype buttons = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    } seen;

    // Looks at the alert while it runs, then dismisses it with its button.
    QTimer poll;
    const QDeadlineTimer deadline(30000);
    connect(&poll, &QTimer::timeout, this, [&] {
        // Null until the box is up, and also for a modal widget that is no message box; the timer
        // then tries again 10 ms later.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (deadline.hasExpired())
                poll.stop();
            return;
        }
        poll.stop();
        seen.found = true;
        // Qt gives the two labels inside QMessageBox these object names. Reading the labels
        // themselves shows what the user sees, not just what was set on the box.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            seen.text = label->text();
            seen.textFormat = label->textFormat();
        }
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            seen.informative = label->text();
            seen.informativeFormat = label->textFormat();
        }
        seen.buttons = box->buttons().size();
        seen.icon = box->icon();
        // Without this click the alert would stay open and runModalAlert would not return.
        box->buttons().constFirst()->click();
    });
    poll.start(10);

    platform::linux_impl::MessageBoxDialogs dialogs;
    dialogs.runModalAlert(QStringLiteral("Skylamp"), informativeText);

    QVERIFY2(seen.found, "the alert was never shown");
    QCOMPARE(seen.text, QStringLiteral("Skylamp"));
    QCOMPARE(seen.textFormat, Qt::PlainText);
    QCOMPARE(seen.informative, informativeText);
    QCOMPARE(seen.informativeFormat, Qt::PlainText);
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(seen.icon, QMessageBox::Warning);
}

void AlertTest::secondAlertWhileOneShowsReturnsAtOnce()
{
    platform::linux_impl::MessageBoxDialogs dialogs;
    // activeModalWidget() names one box at most, so counting takes a walk over the top-level
    // widgets.
    auto visibleAlerts = [] {
        QList<QMessageBox *> boxes;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    };
    qsizetype mostAlertsAtOnce = 0;
    bool secondReturned = false;

    // While the first alert shows, a second is asked for; on the next turn of whichever
    // event loop runs then, the alerts on screen are counted and all dismissed.
    QTimer poll;
    const QDeadlineTimer deadline(30000);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (visibleAlerts().isEmpty()) {
            if (deadline.hasExpired())
                poll.stop();
            return;
        }
        poll.stop();
        // Queued before the second call, not after it: were that call to block, this would run in
        // its loop, count 2 and dismiss both boxes, so the test fails instead of hanging.
        QTimer::singleShot(0, this, [&] {
            const QList<QMessageBox *> boxes = visibleAlerts();
            mostAlertsAtOnce = boxes.size();
            for (QMessageBox *box : boxes)
                box->buttons().constFirst()->click();
        });
        dialogs.runModalAlert(QStringLiteral("Skylamp"), QStringLiteral("second"));
        secondReturned = true;
    });
    poll.start(10);

    dialogs.runModalAlert(QStringLiteral("Skylamp"), QStringLiteral("first"));

    QVERIFY(secondReturned);
    QCOMPARE(mostAlertsAtOnce, 1);
    QTRY_VERIFY(visibleAlerts().isEmpty());

    // Once it has gone, the next alert shows as usual.
    bool shown = false;
    // Has to be queued before the third call blocks. QTRY_VERIFY keeps processing events until the
    // box is there, and shown stays false if it does not come.
    QTimer::singleShot(10, this, [&] {
        QTRY_VERIFY(!visibleAlerts().isEmpty());
        shown = true;
        visibleAlerts().constFirst()->buttons().constFirst()->click();
    });
    dialogs.runModalAlert(QStringLiteral("Skylamp"), QStringLiteral("third"));
    QVERIFY(shown);
}

QTEST_MAIN(AlertTest)
#include "tst_alert.moc"
