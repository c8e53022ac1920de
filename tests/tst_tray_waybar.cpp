// SPDX-License-Identifier: MIT
// The skylamp binary on a Wayland desktop: waybar's tray on a headless sway,
// run as an unprivileged user. What the bar shows, and what waybar reads of the
// item and its menu over D-Bus.
#include "SLConstants.h"
#include "support/Contrast.h"
#include "support/GlyphCheck.h"
#include "support/StatusNotifierClient.h"
#include "support/SwaySession.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

Q_DECLARE_METATYPE(SwaySession::Panel)

namespace {

// A property value as busctl writes it: {"type": "s", "data": ...}.
QJsonValue data(const QJsonObject &properties, const QString &name)
{
    return properties.value(name).toObject().value(QLatin1String("data"));
}

// The entries of a GetLayout answer as busctl writes it: (u(ia{sv}av)).
QList<std::pair<int, QJsonObject>> layoutEntries(const QJsonObject &reply)
{
    QList<std::pair<int, QJsonObject>> entries;
    const QJsonArray root = reply.value(QLatin1String("payload"))
                                .toObject()
                                .value(QLatin1String("data"))
                                .toArray()
                                .at(1)
                                .toArray();
    for (const QJsonValue &child : root.at(2).toArray()) {
        const QJsonArray entry = child.toObject().value(QLatin1String("data")).toArray();
        entries.append({entry.at(0).toInt(), entry.at(1).toObject()});
    }
    return entries;
}

// What the item answered the host about `property`, through Get or GetAll.
QString answered(const BusMonitor &monitor, const QString &host, const QString &property)
{
    QString value;
    for (const QString &member : {QStringLiteral("Get"), QStringLiteral("GetAll")}) {
        for (const QJsonObject &call : monitor.calls(member, host)) {
            const auto reply = monitor.replyTo(call);
            if (!reply)
                continue;
            const QJsonValue payload = reply->value(QLatin1String("payload"))
                                           .toObject()
                                           .value(QLatin1String("data"))
                                           .toArray()
                                           .at(0);
            const QJsonValue found = member == QLatin1String("GetAll")
                ? payload.toObject().value(property).toObject().value(QLatin1String("data"))
                : (call.value(QLatin1String("payload"))
                                .toObject()
                                .value(QLatin1String("data"))
                                .toArray()
                                .at(1)
                            == property
                        ? payload.toObject().value(QLatin1String("data"))
                        : QJsonValue());
            if (found.isString())
                value = found.toString();
        }
    }
    return value;
}

// The pixels of an image that are nearly white, as a menu's background is.
int lightPixels(const QImage &image)
{
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            light += qGray(image.pixel(x, y)) >= 240 ? 1 : 0;
    }
    return light;
}

// The smallest rectangle around an image's nearly white pixels.
QRect lightBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 240)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// A menu of Skylamp's seven lines or more is some 300 x 150 pixels; the pointer is a few hundred.
constexpr int kLeastMenuPixels = 20000;

// Keeps a screenshot where SKYLAMP_SCREENSHOT_DIR says, for a person to look at.
void keep(const QImage &image, const QString &name)
{
    const QString directory = qEnvironmentVariable("SKYLAMP_SCREENSHOT_DIR");
    if (!directory.isEmpty() && QDir().mkpath(directory))
        image.save(QDir(directory).filePath(name + QStringLiteral(".png")));
}

} // namespace

class TrayWaybarTest final : public QObject {
    Q_OBJECT

private slots:
    void iconShowsInTheBar_data();
    void iconShowsInTheBar();
    void clickOpensTheMenu_data();
    void clickOpensTheMenu();
    void aboutAndAlertsShowAsWindows();
};

void TrayWaybarTest::iconShowsInTheBar_data()
{
    QTest::addColumn<SwaySession::Panel>("panel");
    QTest::newRow("light bar") << SwaySession::Panel::Light;
    QTest::newRow("dark bar") << SwaySession::Panel::Dark;
}

void TrayWaybarTest::iconShowsInTheBar()
{
    QFETCH(SwaySession::Panel, panel);
    SwaySession session(panel);
    QVERIFY2(session.start(), qPrintable(session.error()));
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 30000);
    StatusNotifierClient item(session.bus(), session.registeredItems().first());

    // The bar shows the glyph at its right end, where the tray is: waybar 0.9.17 draws the
    // symbolic icon as it is, black with a white outline, on any bar.
    const QRect tray(session.bar().right() - 100, session.bar().top(), 101, session.bar().height());
    QImage screen;
    QTRY_VERIFY2_WITH_TIMEOUT(
        !shownGlyph((screen = session.screenshot(QStringLiteral("bar"))).copy(tray), Qt::black, {22})
             .isEmpty(),
        qPrintable(session.error() + session.skylampOutput()), 20000);
    QVERIFY(shownGlyph(screen.copy(session.bar().adjusted(0, 0, -101, 0)), Qt::black, {22}).isEmpty());
    keep(screen.copy(QRect(session.bar().right() - 199, 0, 200, session.bar().height())),
        panel == SwaySession::Panel::Light ? QStringLiteral("waybar-light") : QStringLiteral("waybar-dark"));

    // A person makes it out on the bar, dark or light.
    const ContrastMeasure measure = measureContrast(screen, tray, session.bar());
    qInfo("%s", qPrintable(measure.describe()));
    QVERIFY2(measure.contrasting >= kLeastContrastingPixels, qPrintable(measure.describe()));

    // waybar was told the themed icon, and finds it where it was told to look.
    const QString host = session.hostConnection();
    QString iconName;
    QTRY_VERIFY_WITH_TIMEOUT((iconName = answered(session.monitor(), host, QStringLiteral("IconName")))
                                 .endsWith(QLatin1String("-symbolic")),
        20000);
    const QString themePath = answered(session.monitor(), host, QStringLiteral("IconThemePath"));
    QVERIFY2(QFile::exists(
                 themePath + QStringLiteral("/hicolor/scalable/status/") + iconName + QStringLiteral(".svg")),
        qPrintable(themePath + QLatin1Char(' ') + iconName));

    // waybar opens the menu by itself on a left click when the item says it is a menu.
    QCOMPARE(item.property(QStringLiteral("ItemIsMenu")), std::optional<QVariant>(true));

    // The menu as waybar read it: its own GetLayout, and the answer it got.
    QTRY_VERIFY_WITH_TIMEOUT(!session.monitor().calls(QStringLiteral("GetLayout"), host).isEmpty(), 20000);
    const QJsonObject call = session.monitor().calls(QStringLiteral("GetLayout"), host).last();
    QTRY_VERIFY_WITH_TIMEOUT(session.monitor().replyTo(call), 10000);
    const QJsonObject reply = *session.monitor().replyTo(call);
    QCOMPARE(reply.value(QLatin1String("type")).toString(), QStringLiteral("method_return"));
    const auto entries = layoutEntries(reply);
    // The Statuspage build has the Affected line after the message line and Open Status
    // Page after the status lines.
    QStringList commands {QStringLiteral("About Skylamp"), QStringLiteral("Refresh"), QString(), QString(),
        QString(), QString(), QString(), QString(), QStringLiteral("Open at Login"),
        QStringLiteral("Quit Skylamp")};
    int lastStatusLine = 6;
    if (kGithubSpeaksStatusPage) {
        commands.insert(6, QString());
        commands.insert(8, QStringLiteral("Open Status Page"));
        lastStatusLine = 7;
    }
    QCOMPARE(entries.size(), commands.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject &properties = entries.at(i).second;
        QCOMPARE(entries.at(i).first, i + 1);
        if (i == 3 || i == commands.size() - 3) {
            QCOMPARE(data(properties, QStringLiteral("type")).toString(), QStringLiteral("separator"));
            continue;
        }
        const QString label = data(properties, QStringLiteral("label")).toString();
        if (!commands.at(i).isEmpty())
            QCOMPARE(StatusNotifierClient::shownLabel(label), commands.at(i));
        // The informational lines are disabled; no check has filled the hidden ones.
        if (i == 2 || (i >= 4 && i <= lastStatusLine))
            QCOMPARE(data(properties, QStringLiteral("enabled")).toBool(true), false);
    }
    QCOMPARE(skylamp->state(), QProcess::Running);
}

void TrayWaybarTest::clickOpensTheMenu_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("left click") << QStringLiteral("left");
    QTest::newRow("right click") << QStringLiteral("right");
}

void TrayWaybarTest::clickOpensTheMenu()
{
    QFETCH(QString, button);
    SwaySession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    if (!session.startPointer()) {
        if (session.pointerUnsupported())
            QSKIP("sway has no zwlr_virtual_pointer_manager_v1: nothing can click the bar");
        QFAIL(qPrintable(session.error()));
    }
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 30000);

    // Where the bar shows the icon.
    const QRect tray(session.bar().right() - 100, session.bar().top(), 101, session.bar().height());
    std::optional<QRect> glyph;
    QImage before;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (glyph = shownGlyphRect(
             (before = session.screenshot(QStringLiteral("bar"))).copy(tray), Qt::black, {22})),
        qPrintable(session.error() + session.skylampOutput()), 20000);
    const QPoint icon = glyph->translated(tray.topLeft()).center();

    // waybar draws the menu it read before, below the bar under the icon: a light box over
    // the dark desktop, where nothing was before the click. It asks nothing more of the item.
    const QRect below(session.bar().right() - 399, session.bar().bottom() + 1, 400, 300);
    QCOMPARE(lightPixels(before.copy(below)), 0);
    const QString host = session.hostConnection();
    QVERIFY2(session.click(icon, button), qPrintable(session.error()));
    QImage menu;
    QTRY_VERIFY2_WITH_TIMEOUT(
        lightPixels((menu = session.screenshot(QStringLiteral("menu-") + button)).copy(below))
            > kLeastMenuPixels,
        qPrintable(session.error() + session.skylampOutput()), 20000);
    keep(menu, QStringLiteral("waybar-menu-") + button);
    // A click on its last entry, Quit Skylamp, reaches Skylamp through waybar, and Skylamp
    // ends. (Keys from the helper's virtual keyboard do not reach this menu: sway 1.7 keeps
    // the keyboard's focus off waybar's popup, so neither Down nor Ctrl+R does anything.)
    const QRect box = lightBounds(menu.copy(below)).translated(below.topLeft());
    QVERIFY2(session.click(QPoint(box.left() + box.width() / 4, box.bottom() - 17), QStringLiteral("left")),
        qPrintable(session.error()));
    QVERIFY2(processEnds(*skylamp, 20000), qPrintable(session.skylampOutput()));
    QVERIFY2(skylamp->exitStatus() == QProcess::NormalExit && skylamp->exitCode() == 0,
        qPrintable(session.skylampOutput()));
    // waybar sends its clicks as EventGroup: a(isvu), the entry's id first. Quit Skylamp is the
    // last entry of the layout waybar read.
    QTRY_VERIFY_WITH_TIMEOUT(!session.monitor().calls(QStringLiteral("EventGroup"), host).isEmpty(), 10000);
    const QJsonArray event = session.monitor()
                                 .calls(QStringLiteral("EventGroup"), host)
                                 .first()
                                 .value(QLatin1String("payload"))
                                 .toObject()
                                 .value(QLatin1String("data"))
                                 .toArray()
                                 .at(0)
                                 .toArray()
                                 .at(0)
                                 .toArray();
    const QJsonObject read = session.monitor().calls(QStringLiteral("GetLayout"), host).last();
    QVERIFY(session.monitor().replyTo(read));
    QCOMPARE(event.at(1).toString(), QStringLiteral("clicked"));
    QCOMPARE(event.at(0).toInt(), layoutEntries(*session.monitor().replyTo(read)).last().first);
}

void TrayWaybarTest::aboutAndAlertsShowAsWindows()
{
    SwaySession session;
    // A file where the autostart folder belongs: Open at Login cannot write its entry, and
    // Skylamp says so in an alert.
    QFile blocker(session.directory() + QStringLiteral("/config/autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY2(session.start(), qPrintable(session.error()));
    QProcess *skylamp = session.startSkylamp();
    QVERIFY2(skylamp, qPrintable(session.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        session.registeredItems().size() == 1, qPrintable(session.skylampOutput()), 30000);
    StatusNotifierClient item(session.bus(), session.registeredItems().first());
    const auto menu = item.layout();
    QVERIFY2(menu, qPrintable(item.error()));
    const auto entry = [&](const QString &label) {
        for (const DBusMenuEntry &child : menu->children) {
            if (StatusNotifierClient::shownLabel(child.label()) == label)
                return child.id;
        }
        return 0;
    };

    // No popup can be placed at a point of the screen on Wayland: Activate fails there, as a
    // host that calls it (Plasma) then opens its own menu, and no window opens.
    const QStringList windowsBefore = session.windowTitles();
    QVERIFY(!item.callItem(QStringLiteral("Activate"), {10, 10}));
    QCOMPARE(item.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
    QTest::qWait(500);
    QCOMPARE(session.windowTitles(), windowsBefore);

    // Each click goes through the menu as waybar sends it, and each window opens on the
    // Wayland desktop.
    QVERIFY(item.event(entry(QStringLiteral("About Skylamp")), QStringLiteral("clicked")));
    QTRY_VERIFY2_WITH_TIMEOUT(session.windowTitles().contains(QStringLiteral("About Skylamp")),
        qPrintable(session.error() + session.skylampOutput()), 20000);
    keep(session.screenshot(QStringLiteral("about")), QStringLiteral("waybar-about"));
    QVERIFY(item.event(entry(QStringLiteral("Open at Login")), QStringLiteral("clicked")));
    QTRY_VERIFY2_WITH_TIMEOUT(session.windowTitles().contains(QStringLiteral("Skylamp")),
        qPrintable(session.error() + session.skylampOutput()), 20000);
    keep(session.screenshot(QStringLiteral("alert")), QStringLiteral("waybar-alert"));
    QCOMPARE(skylamp->state(), QProcess::Running);
}

QTEST_MAIN(TrayWaybarTest)
#include "tst_tray_waybar.moc"
