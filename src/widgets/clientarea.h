#pragma once
// The client area of a window whose handlers draw on a canvas: an image the
// size of the area, shown as it is. paintRequested() asks the owner for a
// full painting whenever the system needs one: first show, resize, and a
// restore from minimised (which Qt delivers as a spontaneous show); drawing
// done by handlers only needs updatePixels().

#include "widgets/canvas.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

class ClientArea : public QWidget {
    Q_OBJECT
public:
    explicit ClientArea(QWidget *parent = nullptr);

    Canvas &canvas() { return m_canvas; }
    const Canvas &canvas() const { return m_canvas; }
    const QImage &image() const { return m_image; }
    // Runs a pending full painting now, without waiting for a paint event.
    void paintNow();
    // Shows the picture again where handlers changed its pixels.
    void updatePixels(const QRegion &region);

signals:
    void paintRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void resizeImage();
    void paintScaled(QPainter &painter, const QRegion &region, qreal ratio);
    // Copies the picture's pixels in r to the enlarged picture, each a block of factor x factor.
    void enlarge(const QRect &r, int factor);

    QImage m_image;
    QImage m_enlarged; // at a fractional ratio: m_image enlarged by the next whole factor
    Canvas m_canvas;
    bool m_needsFullPaint = true;
};
