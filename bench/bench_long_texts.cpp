// SPDX-License-Identifier: MIT
// What a long message costs the menu: the main thread's time to open the widget
// menu after a check changed the message line, and the menu's width, for a
// message as received and as the status line shows it. The width is the one the
// menu asks for; a screen then limits it. Run with --opens N (default 5).
#include "BenchSupport.h"
#include "SLStatusText.h"
#include "platform/Menu.h"
#include "platform/linux/tray/TrayMenuRenderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>

#include <algorithm>
#include <cstdio>

using platform::linux_impl::TrayMenuRenderer;

namespace {

struct Figures {
    double medianMs = 0;
    int width = 0;
};

// Opens the menu `opens` times, each time after the line got a new text of the same length.
Figures measure(const QString &text, int opens)
{
    platform::Menu model;
    model.addItemWithTitle(
        QStringLiteral("Refresh"), [] {}, QStringLiteral("r"));
    platform::MenuItem *line = model.addItem(std::make_unique<platform::MenuItem>());
    QMenu menu;
    TrayMenuRenderer renderer(menu);
    renderer.setMenu(&model);

    QList<double> times;
    Figures figures;
    for (int i = 0; i < opens; ++i) {
        QString changed = text;
        changed[0] = QLatin1Char(i % 2 ? 'A' : 'B');
        line->setTitle(changed);
        QElapsedTimer timer;
        timer.start();
        menu.popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        times.append(double(timer.nsecsElapsed()) / 1e6);
        figures.width = menu.sizeHint().width();
        menu.hide();
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    figures.medianMs = times.at(times.size() / 2);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // The offscreen platform says at every popup that it cannot raise or grab.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int opens = std::max(
        1, option(QCoreApplication::arguments(), QStringLiteral("--opens"), QStringLiteral("5")).toInt());

    for (const qsizetype size : {qsizetype(200), qsizetype(10'000), qsizetype(1'000'000)}) {
        const QString message = QStringLiteral("Actions are slow. ").repeated(size / 18 + 1).left(size);
        const Figures received = measure(message, opens);
        const Figures shown = measure(SLStatusLineText(message), opens);
        std::printf("long texts: %7lld characters: opening the menu %8.2f ms as received (%6d px wide), "
                    "%6.2f ms as the line shows it (%4d px wide)\n",
            static_cast<long long>(size), received.medianMs, received.width, shown.medianMs, shown.width);
    }
    return 0;
}
