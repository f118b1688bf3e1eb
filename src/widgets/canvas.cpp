#include "widgets/canvas.h"

#include "widgets/colors.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

void Canvas::setPenColor(TColor color)
{
    m_penColor = color;
    m_penRgb = toQColor(color).rgb();
}

void Canvas::setBrushColor(TColor color)
{
    m_brushColor = color;
    m_brushRgb = toQColor(color).rgb();
}

void Canvas::setFont(const QFont &font, TColor color)
{
    m_font = font;
    m_fontColor = color;
}

Canvas::Pixels Canvas::pixels()
{
    const QRect clip = m_clip.isEmpty() ? m_image->rect() : m_clip & m_image->rect();
    return {m_image->bits(), m_image->bytesPerLine(), clip};
}

void Canvas::Pixels::plot(int x, int y, QRgb rgb) const
{
    // Compared here: QRect::contains is a call into Qt for every pixel.
    if (x >= clip.left() && x <= clip.right() && y >= clip.top() && y <= clip.bottom())
        reinterpret_cast<QRgb *>(bits + y * bytesPerLine)[x] = rgb;
}

void Canvas::Pixels::span(int xa, int xb, int y, QRgb rgb) const
{
    if (y < clip.top() || y > clip.bottom())
        return;
    xa = std::max(xa, clip.left());
    xb = std::min(xb, clip.right());
    if (xa > xb)
        return;
    auto *row = reinterpret_cast<QRgb *>(bits + y * bytesPerLine);
    std::fill(row + xa, row + xb + 1, rgb);
}

void Canvas::line(const Pixels &px, int x1, int y1, int x2, int y2) const
{
    // A level line is one span, a plumb one a column, each clipped as it is
    // drawn: the pixels Bresenham gives them, without its steps.
    if (y1 == y2) {
        if (x1 != x2)
            px.span(x1 < x2 ? x1 : x2 + 1, x1 < x2 ? x2 - 1 : x1, y1, m_penRgb);
        return;
    }
    if (x1 == x2) {
        const int top = std::max(y1 < y2 ? y1 : y2 + 1, px.clip.top());
        const int bottom = std::min(y1 < y2 ? y2 - 1 : y1, px.clip.bottom());
        if (x1 >= px.clip.left() && x1 <= px.clip.right())
            for (int y = top; y <= bottom; ++y)
                reinterpret_cast<QRgb *>(px.bits + y * px.bytesPerLine)[x1] = m_penRgb;
        return;
    }
    if (!QRect(QPoint(x1, y1), QPoint(x2, y2)).normalized().intersects(px.clip))
        return;
    // Bresenham, stopping one pixel short of the end point.
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        px.plot(x, y, m_penRgb);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void Canvas::rectangle(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    const Pixels px = pixels();
    if (m_brushStyle == BrushStyle::Solid)
        for (int y = y1 + 1; y < y2 - 1; ++y)
            px.span(x1 + 1, x2 - 2, y, m_brushRgb);
    px.span(x1, x2 - 1, y1, m_penRgb);
    px.span(x1, x2 - 1, y2 - 1, m_penRgb);
    for (int y = y1; y < y2; ++y) {
        px.plot(x1, y, m_penRgb);
        px.plot(x2 - 1, y, m_penRgb);
    }
}

void Canvas::ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    // A pixel belongs to the ellipse when its centre lies inside the ellipse
    // inscribed in the box; the outline is every such pixel with a neighbour
    // outside. The same box always gives the same outline, filled or not, so
    // a lane redrawn with a clear brush covers exactly the pixels it had.
    const Pixels px = pixels();
    // Only the rows inside the clip are drawn; each needs its neighbours.
    const int first = std::max(0, px.clip.top() - y1), last = std::min(y2 - y1 - 1, px.clip.bottom() - y1);
    if (first > last || x2 <= px.clip.left() || x1 > px.clip.right())
        return;
    const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
    const double a = (x2 - x1) / 2.0, b = (y2 - y1) / 2.0;
    const int rows = y2 - y1;
    constexpr int kEmpty = std::numeric_limits<int>::max();
    // left[i - first + 1] is row y1 + i; a clip of a few rows needs no allocation.
    QVarLengthArray<int, 64> left(qsizetype(last - first) + 3);
    std::fill(left.begin(), left.end(), kEmpty);
    const auto at = [&](int i) -> int & { return left[qsizetype(i - first + 1)]; };
    for (int i = std::max(0, first - 1); i <= std::min(rows - 1, last + 1); ++i) {
        const double dy = (y1 + i + 0.5 - cy) / b;
        if (dy * dy >= 1.0)
            continue;
        const double half = a * std::sqrt(1.0 - dy * dy);
        const int l = int(std::ceil(cx - half - 0.5));
        if (l <= x1 + x2 - 1 - l)
            at(i) = l;
    }
    for (int i = first; i <= last; ++i) {
        const int l = at(i);
        if (l == kEmpty)
            continue;
        const int y = y1 + i;
        const int r = x1 + x2 - 1 - l;
        const int neighbour = std::max(at(i - 1), at(i + 1));
        // Outline from l up to where both neighbouring rows cover the column.
        const int edge = neighbour == kEmpty ? r : std::min(r, std::max(l, neighbour - 1));
        const int mirrored = x1 + x2 - 1 - edge;
        px.span(l, edge, y, m_penRgb);
        px.span(std::max(mirrored, edge + 1), r, y, m_penRgb);
        if (m_brushStyle == BrushStyle::Solid)
            px.span(edge + 1, mirrored - 1, y, m_brushRgb);
    }
}

void Canvas::moveTo(int x, int y) { m_pen = QPoint(x, y); }

void Canvas::lineTo(int x, int y)
{
    line(pixels(), m_pen.x(), m_pen.y(), x, y);
    m_pen = QPoint(x, y);
}

void Canvas::polyline(std::initializer_list<QPoint> points)
{
    if (points.size() == 0)
        return;
    const Pixels px = pixels();
    auto it = points.begin();
    QPoint from = *it;
    for (++it; it != points.end(); ++it) {
        line(px, from.x(), from.y(), it->x(), it->y());
        from = *it;
    }
}

void Canvas::textOut(int x, int y, const QString &text)
{
    QPainter painter(m_image);
    if (!m_clip.isEmpty())
        painter.setClipRect(m_clip);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(m_font);
    const QFontMetrics fm(m_font, m_image);
    const QRect box(x, y, fm.horizontalAdvance(text), fm.height());
    painter.fillRect(box, QColor(m_brushRgb));
    painter.setPen(toQColor(m_fontColor));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.end();

    // Texts drawn over, or whose pixels were drawn over since, are gone.
    std::erase_if(m_textRuns, [&](const TextRun &run) {
        return run.box.intersects(box) || m_image->copy(run.box) != run.pixels;
    });
    // A text cut by the clip cannot be drawn again whole.
    if (m_clip.isEmpty() || m_clip.contains(box))
        m_textRuns.push_back({box, text, m_font, toQColor(m_fontColor).rgb(), m_brushRgb, m_image->copy(box)});
}
