#pragma once
// A drawing surface on an image with the rules of the original window
// library: shapes are given by their bounding box, whose right column and
// bottom row lie outside; a line leaves out its end point; no antialiasing;
// pen width 1, solid. Drawing changes no pixel outside the clip rectangle.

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
    // Limits all drawing to rect; an empty rect lifts the limit. A shape
    // drawn inside a clip gives there the pixels it gives unclipped.
    void setClipRect(const QRect &rect) { m_clip = rect; }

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
    // The pixels one shape may change: the image's rows, fetched once per
    // shape (each fetch checks whether the image must detach), and the clip.
    struct Pixels {
        uchar *bits;
        qsizetype bytesPerLine;
        QRect clip;
        void plot(int x, int y, QRgb rgb) const;
        // Pixels xa..xb of row y, clipped.
        void span(int xa, int xb, int y, QRgb rgb) const;
    };
    Pixels pixels();
    void line(const Pixels &px, int x1, int y1, int x2, int y2) const;

    QImage *m_image;
    TColor m_penColor = 0;
    QRgb m_penRgb = qRgb(0, 0, 0);
    TColor m_brushColor = 0xFFFFFF;
    QRgb m_brushRgb = qRgb(255, 255, 255);
    BrushStyle m_brushStyle = BrushStyle::Solid;
    QFont m_font;
    TColor m_fontColor = 0;
    QPoint m_pen;
    QRect m_clip;
    std::vector<TextRun> m_textRuns;
};
