/*
 * Keeps the window's picture in an off-screen image that the canvas draws into, and paints the
 * widget by copying from it. When the image is stale, the paint event first emits paintRequested,
 * so that receivers can redraw it before the copy.
 */
#include "ui/clientarea.h"

#include "ui/colors.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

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
    // The new Canvas does not carry over the old pen, brush and font, so a painter must set them
    // again.
    m_canvas = Canvas(&m_image);
    m_needsFullPaint = true;
}

void ClientArea::invalidate()
{
    m_needsFullPaint = true;
    update();
}

void ClientArea::paintNow()
{
    if (m_needsFullPaint) {
        // Cleared before the signal, so that an invalidate() made by a receiver survives for the
        // next paint.
        m_needsFullPaint = false;
        emit paintRequested();
    }
}

void ClientArea::paintEvent(QPaintEvent *event)
{
    // Must be read before paintNow() clears it.
    const bool full = m_needsFullPaint;
    paintNow();
    QPainter painter(this);
    if (full) {
        painter.drawImage(0, 0, m_image);
        return;
    }
    for (const QRect &r : event->region())
        painter.drawImage(r, m_image, r);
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
