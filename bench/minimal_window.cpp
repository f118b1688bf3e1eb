// The smallest Qt Widgets program that shows one window, for comparison:
// Qt's own "Hello world", a label in a window of the game's size.

#include "first_paint.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QuitOnFirstPaint quit("QLabel");
    QLabel window(QStringLiteral("Hello world!"));
    window.resize(600, 414);
    window.show();
    return QApplication::exec();
}
