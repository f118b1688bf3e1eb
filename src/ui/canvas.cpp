/*
 * Draws shapes and text into the QImage it points to, with a pen, brush, font and pen position
 * that persist between calls. Straight lines and rectangles go pixel by pixel through plot(),
 * while ellipses and text use a short-lived QPainter without antialiasing. Shapes exclude their
 * right and bottom edges, and a line omits its end point, so joined segments share no pixel at the
 * joint.
 */
#include "ui/canvas.h"

#include "ui/colors.h"

#include <QFontMetrics>
#include <QPainter>

#include <cstdlib>

void Canvas::setPenColor(TColor color)
{
    // The converted RGB value is kept beside the TColor so that the pixel loops need no
    // conversion.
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

void Canvas::plot(int x, int y, QRgb rgb)
{
    // Points outside the image are dropped, so lines and rectangles may overhang it. The cast
    // relies on 32-bit pixels, such as those of ClientArea's Format_RGB32 image.
    if (x >= 0 && y >= 0 && x < m_image->width() && y < m_image->height())
        reinterpret_cast<QRgb *>(m_image->scanLine(y))[x] = rgb;
}

void Canvas::line(int x1, int y1, int x2, int y2)
{
    // Bresenham, stopping one pixel short of the end point.
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    // From (0, 0) to (3, 1) err starts at 3 - 1 = 2 and the pixels are (0, 0), (1, 0) and (2, 1).
    // Equal end points draw nothing.
    int err = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        plot(x, y, m_penRgb);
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
    if (m_brushStyle == BrushStyle::Solid) {
        // The fill stays one pixel inside the box and leaves the border to the pen: for (0, 0,
        // 600, 300) it covers x 1 to 598 and y 1 to 298.
        for (int y = y1 + 1; y < y2 - 1; ++y)
            for (int x = x1 + 1; x < x2 - 1; ++x)
                plot(x, y, m_brushRgb);
    }
    for (int x = x1; x < x2; ++x) {
        plot(x, y1, m_penRgb);
        plot(x, y2 - 1, m_penRgb);
    }
    for (int y = y1; y < y2; ++y) {
        plot(x1, y, m_penRgb);
        plot(x2 - 1, y, m_penRgb);
    }
}

void Canvas::ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    QPainter painter(m_image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen{QColor(m_penRgb)};
    pen.setWidth(1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    if (m_brushStyle == BrushStyle::Solid)
        painter.setBrush(QColor(m_brushRgb));
    else
        painter.setBrush(Qt::NoBrush);
    // Qt's stroke covers the box plus one pixel: pass it one pixel smaller.
    painter.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
}

void Canvas::moveTo(int x, int y) { m_pen = QPoint(x, y); }

void Canvas::lineTo(int x, int y)
{
    line(m_pen.x(), m_pen.y(), x, y);
    m_pen = QPoint(x, y);
}

void Canvas::polyline(std::initializer_list<QPoint> points)
{
    // An empty list has no first point to read. A single point passes but draws nothing, as it
    // makes no segment.
    if (points.size() == 0)
        return;
    auto it = points.begin();
    QPoint from = *it;
    for (++it; it != points.end(); ++it) {
        line(from.x(), from.y(), it->x(), it->y());
        from = *it;
    }
}

void Canvas::textOut(int x, int y, const QString &text)
{
    QPainter painter(m_image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(m_font);
    const QFontMetrics fm(m_font, m_image);
    const QRect box(x, y, fm.horizontalAdvance(text), fm.height());
    // The background is filled whatever the brush style is, so text drawn after a clear brush was
    // set still covers what lies beneath.
    painter.fillRect(box, QColor(m_brushRgb));
    painter.setPen(toQColor(m_fontColor));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}
