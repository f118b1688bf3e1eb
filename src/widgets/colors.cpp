/*
 * Turns a TColor into a QColor: system colours are looked up in the application's current palette
 * on each call, others are split into red, green and blue.
 */
#include "widgets/colors.h"

#include <QApplication>
#include <QPalette>

QColor toQColor(TColor color)
{
    if (isSystemColor(color)) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clBtnFace:
            return palette.color(QPalette::Button);
        case clWindowText:
            return palette.color(QPalette::WindowText);
        default:
            return palette.color(QPalette::Window);
        }
    }
    return QColor(redOf(color), greenOf(color), blueOf(color));
}
