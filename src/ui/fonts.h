#pragma once
#include <QFont>

// "MS Sans Serif", height -11: the font of every window. Registers the free
// bitmap copy from Debian's fonts-wine when it is there; otherwise falls back
// to a sans face of close metrics.
QFont formFont();
// Makes formFont() the application's font. Call once after QApplication.
void installFormFont();
