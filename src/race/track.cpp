/*
 * Draws the oval track on a Canvas in two ways: a full painting that covers the whole 600 by 300
 * field, and an outline pass that leaves the filled areas alone. Both use the same ellipse formula
 * and the same line helper, so a redraw lands on the pixels of the first painting.
 */
#include "race/track.h"

#include "widgets/canvas.h"

#include <QFont>
#include <QRect>

namespace {
void drawStartAndFinish(Canvas &canvas)
{
    canvas.moveTo(0, 150);
    canvas.lineTo(90, 150);
    canvas.moveTo(510, 150);
    canvas.lineTo(600, 150);
}
}

void paintTrack(Canvas &canvas, const QFont &font)
{
    canvas.setPenColor(clOutline);
    canvas.setBrushColor(clGreen);
    canvas.setBrushStyle(Canvas::BrushStyle::Solid);
    canvas.rectangle(0, 0, 600, 300);

    canvas.setBrushColor(clOlive);
    // Largest first, since each filled ellipse covers the middle of the one before: i = 0 spans
    // (5, 5) to (595, 295), i = 3 spans (65, 65) to (535, 235).
    for (int i = 0; i <= 3; ++i)
        canvas.ellipse(5 + 20 * i, 5 + 20 * i, 595 - 20 * i, 295 - 20 * i);

    canvas.setBrushColor(clGreen);
    canvas.setBrushStyle(Canvas::BrushStyle::Solid);
    canvas.ellipse(85, 85, 515, 215);

    drawStartAndFinish(canvas);

    // textOut() fills the box behind a label with the brush colour, here still the infield's
    // green.
    canvas.setFont(font, clWindowText);
    canvas.textOut(93, 143, QStringLiteral("Финиш"));
    canvas.textOut(477, 143, QStringLiteral("Старт"));
}

void redrawLanes(Canvas &canvas)
{
    canvas.setPenColor(clOutline);
    canvas.setBrushStyle(Canvas::BrushStyle::Clear);
    for (int i = 1; i <= 3; ++i)
        canvas.ellipse(5 + 20 * i, 5 + 20 * i, 595 - 20 * i, 295 - 20 * i);
    drawStartAndFinish(canvas);
}

void redrawLanes(Canvas &canvas, const QRect &within)
{
    if (within.isEmpty())
        return;
    canvas.setClipRect(within);
    redrawLanes(canvas);
    canvas.setClipRect(QRect());
}

void drawMarker(Canvas &canvas, int x, int y, TColor color)
{
    canvas.setPenColor(color);
    // The first point is repeated to close the square; each segment omits its end pixel, which the
    // next one draws as its start.
    canvas.polyline({{x - 5, y - 5}, {x - 5, y + 5}, {x + 5, y + 5}, {x + 5, y - 5}, {x - 5, y - 5}});
}
