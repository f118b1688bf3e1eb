/*
 * Builds the 11-pixel application font from a font file when it loads, and from a list of families
 * otherwise.
 */
#include "ui/fonts.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace {
bool registerMsSansSerif()
{
    // Static, so the file is tried once and a failure is remembered too; the application object
    // must exist by then.
    static const bool registered = [] {
        const char *path = "/usr/share/wine/fonts/ms_sans_serif.ttf";
        return QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
    }();
    return registered;
}
}

QFont formFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    if (!registerMsSansSerif())
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

void installFormFont() { QApplication::setFont(formFont()); }
