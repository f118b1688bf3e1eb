#include "widgets/clientarea.h"

#include "widgets/colors.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>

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
    const bool whole = ratio == std::floor(ratio);
    const int factor = int(std::ceil(ratio));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !whole);
    for (const QRect &r : region) {
        if (whole)
            painter.drawImage(r, m_image, r);
        else
            painter.drawImage(QRectF(r), m_image.copy(r).scaled(r.size() * factor, Qt::IgnoreAspectRatio,
                                                                Qt::FastTransformation));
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
