#pragma once
// The union of a few rectangles as a QRegion, built in one pass: the same
// region, rectangle for rectangle, as uniting them one at a time, which
// allocates and merges the whole region again for each rectangle.

#include <QRect>
#include <QRegion>

#include <span>

QRegion unitedRects(std::span<const QRect> rects);
