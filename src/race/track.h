#pragma once
// The race track on the main window's canvas, and the runners' markers.

#include "core/color.h"

#include <QRect>

class Canvas;
class QFont;

// The full painting: field, track with its lanes, infield, start and finish
// lines and their labels. It wipes every marker and draws only inside kTrackArea.
void paintTrack(Canvas &canvas, const QFont &font);
inline constexpr QRect kTrackArea(0, 0, 600, 300);

// The light redraw of every tick: lane outlines, start and finish lines.
// Leaves the brush clear.
void redrawLanes(Canvas &canvas);
// The same inside `within` only, where it gives the same pixels; a tick needs
// it only where markers were drawn or erased since the last redraw.
void redrawLanes(Canvas &canvas, const QRect &within);

// The outline of a 10 px square centred at (x, y): 40 pixels. Only the pen changes.
void drawMarker(Canvas &canvas, int x, int y, TColor color);
