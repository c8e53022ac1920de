// SPDX-License-Identifier: MIT
// The application main with a recording delegate: the two start-up calls arrive in order, the
// first before the event loop runs and the second on its first turn, and Quit ends the run.
#include "platform/Application.h"
#include "platform/ApplicationMain.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// main hands applicationMain a factory for RecordingDelegate, which appends its stages to calls;
// main compares that list once the run is over. expect only counts a failed check in failures and
// goes on, so one run can report several, and the exit status turns nonzero at the end.
QStringList calls;
int failures = 0;

void expect(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

class RecordingDelegate final : public platform::ApplicationDelegate {
public:
    explicit RecordingDelegate(const platform::Services &services) : m_services(services)
    {
        calls.append(QStringLiteral("made"));
    }
    ~RecordingDelegate() override { calls.append(QStringLiteral("destroyed")); }

    void awakeFromNib() override
    {
        calls.append(QStringLiteral("awakeFromNib"));
        // loopLevel() counts the event loops running in this thread: 0 before exec(), 1 directly
        // inside it.
        expect(QThread::currentThread()->loopLevel() == 0, "awakeFromNib runs before the event loop");
        expect(
            QApplication::applicationName() == QLatin1String("Skylamp"), "the application is named Skylamp");
        expect(!QApplication::quitOnLastWindowClosed(), "closing a window does not quit");
    }

    void applicationDidFinishLaunching() override
    {
        calls.append(QStringLiteral("applicationDidFinishLaunching"));
        expect(QThread::currentThread()->loopLevel() == 1, "the launch runs inside the event loop");
        const QUrl bundle = m_services.application.bundleURL();
        // QFileInfo compares the files rather than the strings, so two spellings of one path
        // match.
        expect(bundle.isLocalFile()
                && QFileInfo(bundle.toLocalFile()) == QFileInfo(QApplication::applicationFilePath()),
            "the bundle URL is the running executable");
        expect(QFileInfo::exists(m_services.application.preferencesResourcePath()),
            "the Preferences resource exists");
        // Ends the event loop; without it applicationMain would not return to main.
        m_services.application.terminate();
    }

private:
    platform::Services m_services;
};

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // An AppImage runtime puts the image's path here; the delegate expects the bundle URL to be
    // this executable.
    qunsetenv("APPIMAGE");

    const int status = platform::applicationMain(argc, argv,
        [](const platform::Services &services) { return std::make_unique<RecordingDelegate>(services); });

    expect(status == 0, "the run ends with status 0");
    // The last item, destroyed, shows that applicationMain has let go of the delegate by the time
    // it returns.
    expect(calls == QStringList({"made", "awakeFromNib", "applicationDidFinishLaunching", "destroyed"}),
        qPrintable(QStringLiteral("calls in order, got: ") + calls.join(QLatin1String(", "))));
    std::printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
