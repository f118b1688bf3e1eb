#pragma once
// A drawing surface on an image with the rules of the original window
// library: shapes are given by their bounding box, whose right column and
// bottom row lie outside; a line leaves out its end point; no antialiasing;
// pen width 1, solid.

#include "core/color.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>

#include <initializer_list>
#include <vector>

class Canvas {
public:
    enum class BrushStyle { Solid, Clear };

    // A text as textOut() drew it, so a screen of more than one device pixel
    // per image pixel can draw it again at its own resolution while `pixels`
    // (the image under `box` just after the text was drawn) still shows it.
    struct TextRun {
        QRect box;
        QString text;
        QFont font;
        QRgb color;
        QRgb background;
        QImage pixels;
    };

    // Precondition: image outlives the canvas and is Format_RGB32.
    explicit Canvas(QImage *image) : m_image(image) {}

    void setPenColor(TColor color);
    void setBrushColor(TColor color);
    void setBrushStyle(BrushStyle style) { m_brushStyle = style; }
    void setFont(const QFont &font, TColor color);
    BrushStyle brushStyle() const { return m_brushStyle; }

    void rectangle(int x1, int y1, int x2, int y2);
    void ellipse(int x1, int y1, int x2, int y2);
    void moveTo(int x, int y);
    void lineTo(int x, int y);
    void polyline(std::initializer_list<QPoint> points);
    // Text with its top-left corner at (x, y) on an opaque background of the brush colour.
    void textOut(int x, int y, const QString &text);
    // The texts drawn so far that no later text has covered.
    const std::vector<TextRun> &textRuns() const { return m_textRuns; }

private:
    void plot(int x, int y, QRgb rgb);
    // Pixels xa..xb of row y, clipped to the image.
    void span(int xa, int xb, int y, QRgb rgb);
    void line(int x1, int y1, int x2, int y2);

    QImage *m_image;
    TColor m_penColor = 0;
    QRgb m_penRgb = qRgb(0, 0, 0);
    TColor m_brushColor = 0xFFFFFF;
    QRgb m_brushRgb = qRgb(255, 255, 255);
    BrushStyle m_brushStyle = BrushStyle::Solid;
    QFont m_font;
    TColor m_fontColor = 0;
    QPoint m_pen;
    std::vector<TextRun> m_textRuns;
};
