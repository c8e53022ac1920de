// SPDX-License-Identifier: MIT
// The least a Qt tray program does: one QSystemTrayIcon with one image and one
// menu. bench_tray_registration compares Skylamp's start with this one's.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap image(22, 22);
    image.fill(Qt::black);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray {QIcon(image)};
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
