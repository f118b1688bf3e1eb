/*
 * Builds the 11-pixel font for forms, choosing Tahoma for scaled screens and MS Sans Serif
 * otherwise, with substitute families behind them.
 */
#include "widgets/fonts.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace {
bool registerWineFont(const char *path)
{
    // addApplicationFont() returns -1 when the file cannot be loaded, so an absent and an unusable
    // file both give false.
    return QFile::exists(QString::fromLatin1(path)) && QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0;
}

bool registerMsSansSerif()
{
    // A static local is set on the first call only, so the file is registered at most once.
    static const bool registered = registerWineFont("/usr/share/wine/fonts/ms_sans_serif.ttf");
    return registered;
}

bool registerTahoma()
{
    static const bool registered = registerWineFont("/usr/share/wine/fonts/tahoma.ttf");
    return registered;
}
}

QFont formFont(qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        registerTahoma();
        QFont font(QStringLiteral("Tahoma"));
        font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        font.setPixelSize(11);
        return font;
    }
    QFont font(QStringLiteral("MS Sans Serif"));
    if (!registerMsSansSerif())
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Needs an existing QApplication, since qApp is dereferenced here.
void installFormFont() { QApplication::setFont(formFont(qApp->devicePixelRatio())); }
