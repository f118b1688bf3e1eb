#include "widgets/clientarea.h"

#include "widgets/colors.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {
// Picture pixels around a changed one whose device pixels a fractional ratio changes with it.
constexpr int kSmoothingMargin = 2;
}

ClientArea::ClientArea(QWidget *parent)
    : QWidget(parent), m_image(1, 1, QImage::Format_RGB32), m_canvas(&m_image)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resizeImage();
}

void ClientArea::resizeImage()
{
    const QSize size = this->size().expandedTo(QSize(1, 1));
    if (m_image.size() == size)
        return;
    QImage image(size, QImage::Format_RGB32);
    image.fill(toQColor(clBtnFace));
    m_image = std::move(image);
    m_canvas = Canvas(&m_image);
    m_needsFullPaint = true;
}

void ClientArea::paintNow()
{
    if (m_needsFullPaint) {
        m_needsFullPaint = false;
        emit paintRequested();
    }
}

void ClientArea::updatePixels(const QRegion &region)
{
    const qreal ratio = devicePixelRatioF();
    if (ratio == std::floor(ratio)) {
        update(region);
        return;
    }
    // A smoothed device pixel mixes the picture pixels around it, so the
    // device pixels next to a changed pixel change too; the margin also
    // covers the rounding of the region to device pixels.
    QRegion wider;
    for (const QRect &r : region)
        wider += r.adjusted(-kSmoothingMargin, -kSmoothingMargin, kSmoothingMargin, kSmoothingMargin);
    update(wider & rect());
}

void ClientArea::paintEvent(QPaintEvent *event)
{
    const bool full = m_needsFullPaint;
    paintNow();
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (ratio == 1.0) {
        if (full) {
            painter.drawImage(0, 0, m_image);
            return;
        }
        // The paint is clipped to the region: one copy of its bounding box
        // puts the same pixels there as one copy of each of its rectangles.
        const QRect box = event->region().boundingRect();
        painter.drawImage(box, m_image, box);
        return;
    }
    const QRegion region = full ? QRegion(rect()) : event->region();
    paintScaled(painter, region, ratio);
}

void ClientArea::paintScaled(QPainter &painter, const QRegion &region, qreal ratio)
{
    // The picture keeps its pixel rules in its own pixels and is enlarged as a
    // whole: each pixel becomes a block, never a blur. A fractional ratio
    // enlarges by the next whole factor first, so only the last step smooths.
    if (ratio == std::floor(ratio)) {
        for (const QRect &r : region)
            painter.drawImage(r, m_image, r);
    } else {
        const int factor = int(std::ceil(ratio));
        if (m_enlarged.size() != m_image.size() * factor) {
            m_enlarged = QImage(m_image.size() * factor, QImage::Format_RGB32);
            enlarge(m_image.rect(), factor);
        } else {
            for (const QRect &r : region)
                enlarge(r & m_image.rect(), factor);
        }
        // Drawn whole and clipped to the region, so that every paint mixes the
        // pixels at its edges with their neighbours as a full one does.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(m_image.rect()), m_enlarged);
    }
    // Texts come out of the font at the screen's own resolution, where the
    // picture still shows them as drawn.
    for (const Canvas::TextRun &run : m_canvas.textRuns()) {
        if (!region.intersects(run.box) || m_image.copy(run.box) != run.pixels)
            continue;
        painter.save();
        painter.setClipRect(run.box, Qt::IntersectClip);
        painter.fillRect(run.box, QColor(run.background));
        painter.setFont(run.font);
        painter.setPen(QColor(run.color));
        painter.drawText(run.box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, run.text);
        painter.restore();
    }
}

void ClientArea::enlarge(const QRect &r, int factor)
{
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(m_image.constScanLine(y));
        for (int dy = 0; dy < factor; ++dy) {
            auto *to = reinterpret_cast<QRgb *>(m_enlarged.scanLine(y * factor + dy));
            for (int x = r.left(); x <= r.right(); ++x)
                std::fill_n(to + x * factor, factor, from[x]);
        }
    }
}

void ClientArea::resizeEvent(QResizeEvent *event)
{
    resizeImage();
    QWidget::resizeEvent(event);
}

void ClientArea::showEvent(QShowEvent *event)
{
    m_needsFullPaint = true;
    QWidget::showEvent(event);
}
