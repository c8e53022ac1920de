// SPDX-License-Identifier: MIT
#include "support/NotificationServerFixture.h"

#include "SLBuildConfig.h"
#include "SLConstants.h"
#include "support/StatusAnswers.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Prepares what surrounds a real notification server in a test: an icon theme in a temporary data
// directory, a browser, and a delegate wired to the bus. The constructor copies the icons and
// leaves any failure in m_error, serverEnvironment() points a server at them, and useDesktop()
// connects the delegate. Two free functions supply the answer that reports an outage and a count
// of icon-coloured pixels in a screenshot.
const QString kApplicationId = QStringLiteral(SKYLAMP_APPLICATION_ID);

bool copyFile(const QString &from, const QString &to)
{
    // A failure here needs no check, since the copy then fails too. QFile::copy() also fails when
    // the target exists.
    QDir().mkpath(QFileInfo(to).path());
    return QFile::copy(from, to);
}

} // namespace

NotificationServerFixture::NotificationServerFixture()
{
    if (!browser.isValid() || !m_data.isValid()) {
        m_error = QStringLiteral("cannot make the browser's or the icons' temporary directory");
        return;
    }
    const QString theme = m_data.filePath(QStringLiteral("icons/hicolor"));
    const QString icon = kApplicationId + QStringLiteral(".png");
    // index.theme comes along because icon lookup reads from it which directories the theme has.
    if (!copyFile(
            QStringLiteral("/usr/share/icons/hicolor/index.theme"), theme + QStringLiteral("/index.theme"))
        || !copyFile(
            qEnvironmentVariable("SKYLAMP_BUILD_DIR") + QStringLiteral("/resources/icons/48x48/") + icon,
            theme + QStringLiteral("/48x48/apps/") + icon)
        || !copyFile(qEnvironmentVariable("SKYLAMP_SOURCE_DIR") + QStringLiteral("/resources/icons/")
                + kApplicationId + QStringLiteral(".svg"),
            theme + QStringLiteral("/scalable/apps/") + kApplicationId + QStringLiteral(".svg")))
        m_error = QStringLiteral("cannot copy Skylamp's icons into ") + theme;
}

QProcessEnvironment NotificationServerFixture::serverEnvironment(const QProcessEnvironment &base) const
{
    QProcessEnvironment environment = base;
    // Replaces any value in `base`. Directories listed first win, so the test's icon is found
    // before an installed one.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_data.path() + QStringLiteral(":/usr/share"));
    return environment;
}

void NotificationServerFixture::useDesktop(const QDBusConnection &bus)
{
    // The page opens through xdg-open, which this process starts.
    browser.applyToThisProcess();
    m_notifications = std::make_unique<platform::linux_impl::DBusUserNotifications>(bus);
    // The delegate gets plain pointers; the fixture keeps owning both objects.
    delegate.userNotifications = m_notifications.get();
    delegate.desktopWorkspace = &m_workspace;
}

DownAnswer downAnswer()
{
    if (!kGithubSpeaksStatusPage) {
        const QString message = QStringLiteral("Pull requests & webhooks are slow.");
        return {statusAnswer(QStringLiteral("major"), message, std::nullopt), message, QString()};
    }
    QFile summary(qEnvironmentVariable("SKYLAMP_SOURCE_DIR")
        + QStringLiteral("/tests/data/statuspage/summary-two-incidents.json"));
    // An unreadable file gives an empty answer, with a null document.
    if (!summary.open(QIODevice::ReadOnly))
        return {};
    // The text and the incident's page are written out here, so they have to change together with
    // the JSON file.
    return {QJsonDocument::fromJson(summary.readAll()),
        QStringLiteral(
            "A fix for slow pull request pages has been deployed and we are monitoring the results."),
        QStringLiteral("https://") + QString::fromLatin1(kGithubReachabilityString)
            + QStringLiteral("/incidents/p6hw2mz9tq4c")};
}

int lanternPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // A pixel of (255, 180, 60) counts. White does not, as its green of 255 is over the
            // limit.
            count += colour.red() > 200 && colour.green() > 90 && colour.green() < 225 && colour.blue() < 120;
        }
    }
    return count;
}
