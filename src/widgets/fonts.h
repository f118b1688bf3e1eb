#pragma once
#include <QFont>

// "MS Sans Serif", height -11: the font of every window. At a device pixel
// ratio of 1 it is the free bitmap copy from Debian's fonts-wine when that is
// there, else a sans face of close metrics. Above 1 a bitmap face cannot
// scale, so the same size is asked of a scalable face: Tahoma, from the same
// package (the face that took MS Sans Serif's place), else Liberation Sans.
QFont formFont(qreal devicePixelRatio = 1.0);
// Makes formFont() the application's font for the application's device
// pixel ratio. Call once after QApplication.
void installFormFont();
