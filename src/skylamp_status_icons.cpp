// SPDX-License-Identifier: MIT
// Writes the status glyphs as symbolic SVG icons into an icon theme directory at build
// time, so that they are installed with the binary: skylamp_status_icons THEME_DIR.
#include "SLStatusIcon.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The glyph outlines need the font database, which needs a GUI application: the
    // offscreen platform gives one without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: skylamp_status_icons THEME_DIR\n", stderr);
        return 2;
    }
    const QString directory = arguments.at(1) + QStringLiteral("/hicolor/scalable/status");
    if (!QDir().mkpath(directory))
        return 1;
    const struct {
        const char *name;
        char16_t glyph;
    } icons[] = {{kNormalIconName, kNormalGlyph}, {kWarningIconName, kWarningGlyph}};
    for (const auto &icon : icons) {
        const QByteArray svg = SLStatusGlyphSVG(QString(QChar(icon.glyph)));
        if (svg.isEmpty()) {
            std::fprintf(stderr, "skylamp_status_icons: the %s font lacks the glyph of %s\n", kIconFontFamily,
                icon.name);
            return 1;
        }
        QFile file(directory + QLatin1Char('/') + QString::fromLatin1(icon.name) + QStringLiteral(".svg"));
        if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size())
            return 1;
    }
    return 0;
}
