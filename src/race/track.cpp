/*
 * Paints the whole track, redraws its lane outlines with the start and finish lines, and outlines
 * the runners' markers. The full painting lays filled shapes over one another, so its order
 * matters, while the light redraw sets outline pixels and leaves the fills alone. The redraw
 * limited to a rectangle replays pixel runs recorded from the unlimited one, so a change to the
 * lanes there reaches both.
 */
#include "race/track.h"

#include "widgets/canvas.h"
#include "widgets/colors.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <vector>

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
    // QRect's right() is 599 for a width of 600, and rectangle() leaves out its far edges, hence
    // the + 1.
    canvas.rectangle(kTrackArea.left(), kTrackArea.top(), kTrackArea.right() + 1, kTrackArea.bottom() + 1);

    canvas.setBrushColor(clOlive);
    // Largest first: each filled ellipse covers the middle of the one before, leaving rings 20 px
    // wide at the sides.
    for (int i = 0; i <= 3; ++i)
        canvas.ellipse(5 + 20 * i, 5 + 20 * i, 595 - 20 * i, 295 - 20 * i);

    canvas.setBrushColor(clGreen);
    canvas.setBrushStyle(Canvas::BrushStyle::Solid);
    canvas.ellipse(85, 85, 515, 215);

    drawStartAndFinish(canvas);

    // textOut() fills the label's box with the brush colour, so the infield's green must still be
    // set here.
    canvas.setFont(font, clWindowText);
    canvas.textOut(93, 143, QStringLiteral("Финиш"));
    canvas.textOut(477, 143, QStringLiteral("Старт"));
}

void redrawLanes(Canvas &canvas)
{
    canvas.setPenColor(clOutline);
    canvas.setBrushStyle(Canvas::BrushStyle::Clear);
    // Same boxes as in paintTrack(), or the outlines would shift; the outermost, i = 0, is not
    // redrawn.
    for (int i = 1; i <= 3; ++i)
        canvas.ellipse(5 + 20 * i, 5 + 20 * i, 595 - 20 * i, 295 - 20 * i);
    drawStartAndFinish(canvas);
}

namespace {
// The pixels the lane redraw sets, as runs along the rows of the track: the
// same every time, so read once off a whole redraw on a blank picture.
// Redrawing the runs inside a square costs a few comparisons a row, where
// the lanes' ellipses cost a square root a row each.
struct LaneRuns {
    struct Run {
        int left, right;
    };
    std::vector<int> rowStart; // row y's runs are runs[rowStart[y]] up to runs[rowStart[y + 1]]
    std::vector<Run> runs;
};

const LaneRuns &laneRuns()
{
    static const LaneRuns lanes = [] {
        QImage image(kTrackArea.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        Canvas canvas(&image);
        redrawLanes(canvas);
        const QRgb ink = toQColor(clOutline).rgb();
        Q_ASSERT(ink != QColor(Qt::white).rgb());
        LaneRuns found;
        const int width = image.width();
        for (int y = 0; y < image.height(); ++y) {
            found.rowStart.push_back(int(found.runs.size()));
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                if (row[x] != ink)
                    continue;
                const int left = x;
                while (x + 1 < width && row[x + 1] == ink)
                    ++x;
                found.runs.push_back({left, x});
            }
        }
        // A closing entry, so that the last row also finds its end at rowStart[y + 1].
        found.rowStart.push_back(int(found.runs.size()));
        return found;
    }();
    return lanes;
}
}

void redrawLanes(Canvas &canvas, const QRect &within)
{
    // An empty clip would lift the limit instead of drawing nothing.
    if (within.isEmpty())
        return;
    const LaneRuns &lanes = laneRuns();
    canvas.setPenColor(clOutline);
    canvas.setBrushStyle(Canvas::BrushStyle::Clear);
    canvas.setClipRect(within);
    const int rows = int(lanes.rowStart.size()) - 1;
    for (int y = std::max(within.top(), 0); y <= std::min(within.bottom(), rows - 1); ++y)
        for (int i = lanes.rowStart[std::size_t(y)]; i < lanes.rowStart[std::size_t(y) + 1]; ++i) {
            const LaneRuns::Run run = lanes.runs[std::size_t(i)];
            if (run.right < within.left() || run.left > within.right())
                continue;
            canvas.moveTo(run.left, y);
            // lineTo() leaves out its end point; without the + 1 a run of one pixel would vanish.
            canvas.lineTo(run.right + 1, y);
        }
    canvas.setClipRect(QRect());
}

void drawMarker(Canvas &canvas, int x, int y, TColor color)
{
    canvas.setPenColor(color);
    // The path returns to its first corner: four sides of 10 pixels, each leaving its end to the
    // next.
    canvas.polyline({{x - 5, y - 5}, {x - 5, y + 5}, {x + 5, y + 5}, {x + 5, y - 5}, {x - 5, y - 5}});
}
