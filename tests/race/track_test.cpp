// The track as FormPaint draws it and as a tick redraws it, read back pixel
// by pixel at the places that tell the drawing is right.

#include "race/track.h"
#include "widgets/canvas.h"
#include "widgets/fonts.h"

#include <QTest>

namespace {
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kOlive = qRgb(128, 128, 0);
const QRgb kOutline = qRgb(7, 0, 0);
const QRgb kPaper = qRgb(1, 2, 3);

QImage paintedTrack()
{
    QImage image(620, 392, QImage::Format_RGB32);
    image.fill(kPaper);
    Canvas canvas(&image);
    paintTrack(canvas, formFont());
    return image;
}

bool hasColour(const QImage &image, const QRect &box, QRgb colour)
{
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}
}

class TrackTest : public QObject {
    Q_OBJECT
private slots:
    void fullPainting_data();
    void fullPainting();
    void labels();
    void paintingWipesMarkers();
    void tickRedrawsLanesOverErasedMarker();
    void tickRedrawsEveryLine_data();
    void tickRedrawsEveryLine();
    void redrawInSquareMatchesWhole_data() { tickRedrawsEveryLine_data(); }
    void redrawInSquareMatchesWhole();
    void redrawInBoxChangesOnlyTheBox_data();
    void redrawInBoxChangesOnlyTheBox();
};

void TrackTest::fullPainting_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QRgb>("colour");
    QTest::newRow("field outline corner") << QPoint(0, 0) << kOutline;
    QTest::newRow("field outline right") << QPoint(599, 10) << kOutline;
    QTest::newRow("field outline bottom") << QPoint(10, 299) << kOutline;
    QTest::newRow("below the field") << QPoint(10, 300) << kPaper;
    QTest::newRow("right of the field") << QPoint(600, 10) << kPaper;
    QTest::newRow("field") << QPoint(3, 3) << kGreen;
    QTest::newRow("outer edge top") << QPoint(300, 5) << kOutline;
    QTest::newRow("outer lane") << QPoint(300, 15) << kOlive;
    QTest::newRow("lane line 1") << QPoint(300, 25) << kOutline;
    QTest::newRow("middle lane") << QPoint(300, 35) << kOlive;
    QTest::newRow("lane line 2") << QPoint(300, 45) << kOutline;
    QTest::newRow("lane line 3") << QPoint(300, 65) << kOutline;
    QTest::newRow("inner lane") << QPoint(300, 75) << kOlive;
    QTest::newRow("infield edge") << QPoint(300, 85) << kOutline;
    QTest::newRow("infield edge bottom") << QPoint(300, 214) << kOutline;
    QTest::newRow("infield") << QPoint(300, 150) << kGreen;
    QTest::newRow("outer edge bottom") << QPoint(300, 294) << kOutline;
    QTest::newRow("under outer edge") << QPoint(300, 295) << kGreen;
    QTest::newRow("finish line start") << QPoint(0, 150) << kOutline;
    QTest::newRow("finish line in the lanes") << QPoint(45, 150) << kOutline;
    QTest::newRow("finish line last pixel") << QPoint(89, 150) << kOutline;
    QTest::newRow("finish line end left out") << QPoint(90, 150) << kGreen;
    QTest::newRow("start line first pixel") << QPoint(510, 150) << kOutline;
    QTest::newRow("start line in the lanes") << QPoint(550, 150) << kOutline;
    QTest::newRow("start line last pixel") << QPoint(599, 150) << kOutline;
    QTest::newRow("start line above") << QPoint(550, 149) << kOlive;
}

void TrackTest::fullPainting()
{
    QFETCH(QPoint, at);
    QFETCH(QRgb, colour);
    const QImage image = paintedTrack();
    QCOMPARE(QColor(image.pixel(at)), QColor(colour));
}

void TrackTest::labels()
{
    const QImage image = paintedTrack();
    const QRgb text = QColor(Qt::black).rgb();
    // Each label sits on an opaque green box from its top-left corner, with
    // dark glyphs inside; nothing of it reaches left of the corner.
    for (const QPoint corner : {QPoint(93, 143), QPoint(477, 143)}) {
        QCOMPARE(QColor(image.pixel(corner)), QColor(kGreen));
        QVERIFY(hasColour(image, QRect(corner, QSize(30, 11)), text));
    }
    QCOMPARE(QColor(image.pixel(92, 146)), QColor(kGreen));
}

void TrackTest::paintingWipesMarkers()
{
    QImage image = paintedTrack();
    Canvas canvas(&image);
    drawMarker(canvas, 523, 150, 0x0000FF);
    QCOMPARE(QColor(image.pixel(518, 145)), QColor(Qt::red));
    paintTrack(canvas, formFont());
    QCOMPARE(image, paintedTrack());
}

void TrackTest::tickRedrawsLanesOverErasedMarker()
{
    QImage image = paintedTrack();
    Canvas canvas(&image);
    // A marker astride lane line 1 at its top, then erased in olive.
    drawMarker(canvas, 300, 25, 0xFFFFFF);
    drawMarker(canvas, 300, 25, 0x008080);
    QCOMPARE(QColor(image.pixel(295, 25)), QColor(kOlive));
    // The erase at (0, 0) of a race's first step crosses the field's corner.
    drawMarker(canvas, 0, 0, 0x008080);
    QCOMPARE(QColor(image.pixel(5, 0)), QColor(kOlive));
    redrawLanes(canvas);
    QCOMPARE(QColor(image.pixel(295, 25)), QColor(kOutline));
    QCOMPARE(QColor(image.pixel(300, 25)), QColor(kOutline));
    // The outer edge is not redrawn per tick; the brush stays clear afterwards.
    QCOMPARE(QColor(image.pixel(5, 0)), QColor(kOlive));
    QCOMPARE(canvas.brushStyle(), Canvas::BrushStyle::Clear);
    // Start and finish lines come back too.
    drawMarker(canvas, 550, 150, 0x008080);
    drawMarker(canvas, 40, 150, 0x008080);
    redrawLanes(canvas);
    QCOMPARE(QColor(image.pixel(545, 150)), QColor(kOutline));
    QCOMPARE(QColor(image.pixel(45, 150)), QColor(kOutline));
}

void TrackTest::tickRedrawsEveryLine_data()
{
    QTest::addColumn<QPoint>("at"); // a pixel of the line, where a marker is erased
    QTest::newRow("lane line 1, top") << QPoint(300, 25);
    QTest::newRow("lane line 1, bottom") << QPoint(300, 274);
    QTest::newRow("lane line 2, top") << QPoint(300, 45);
    QTest::newRow("lane line 2, bottom") << QPoint(300, 254);
    QTest::newRow("lane line 3, top") << QPoint(300, 65);
    QTest::newRow("lane line 3, bottom") << QPoint(300, 234);
    QTest::newRow("finish line") << QPoint(30, 150);
    QTest::newRow("start line") << QPoint(570, 150);
}

// An erased marker's olive outline crosses the line; the lane redraw of the
// next tick puts every line back, not only the first.
void TrackTest::tickRedrawsEveryLine()
{
    QFETCH(QPoint, at);
    QImage image = paintedTrack();
    QCOMPARE(QColor(image.pixel(at)), QColor(kOutline));
    Canvas canvas(&image);
    const QPoint crossing = at - QPoint(5, 0); // on the marker's left side
    drawMarker(canvas, crossing.x() + 5, crossing.y() + 3, 0x008080);
    QCOMPARE(QColor(image.pixel(crossing)), QColor(kOlive));
    redrawLanes(canvas);
    QCOMPARE(QColor(image.pixel(crossing)), QColor(kOutline));
}

// The lane redraw inside an erased marker's square gives the whole redraw's
// picture, once the track has had one whole redraw after its painting.
void TrackTest::redrawInSquareMatchesWhole()
{
    QFETCH(QPoint, at);
    QImage image = paintedTrack();
    Canvas canvas(&image);
    redrawLanes(canvas);
    const QPoint centre = at + QPoint(0, 3);
    drawMarker(canvas, centre.x(), centre.y(), 0x008080);
    QImage whole = image;
    Canvas wholeCanvas(&whole);
    redrawLanes(wholeCanvas);
    QVERIFY(whole != image);
    redrawLanes(canvas, QRect(centre - QPoint(5, 5), QSize(11, 11)));
    QCOMPARE(image, whole);
}

void TrackTest::redrawInBoxChangesOnlyTheBox_data()
{
    QTest::addColumn<QRect>("box");
    QTest::newRow("a square on lane line 2") << QRect(295, 40, 11, 11);
    QTest::newRow("a runner's two squares") << QRect(290, 20, 16, 13);
    QTest::newRow("across the start line") << QRect(560, 140, 20, 20);
    QTest::newRow("over the left edge") << QRect(-6, 140, 12, 20);
    QTest::newRow("over the right edge") << QRect(594, 145, 12, 11);
    QTest::newRow("over the top") << QRect(280, -5, 40, 32);
    QTest::newRow("over the bottom of the track") << QRect(100, 270, 300, 50);
    QTest::newRow("one row") << QRect(0, 150, 620, 1);
    QTest::newRow("the whole track") << QRect(0, 0, 600, 300);
}

// On a picture with no lanes at all, the redraw inside a box draws there
// what the whole redraw draws, and nothing outside it.
void TrackTest::redrawInBoxChangesOnlyTheBox()
{
    QFETCH(QRect, box);
    QImage blank(620, 392, QImage::Format_RGB32);
    blank.fill(kPaper);
    QImage whole = blank, inBox = blank;
    Canvas wholeCanvas(&whole), boxCanvas(&inBox);
    redrawLanes(wholeCanvas);
    redrawLanes(boxCanvas, box);
    QImage expected = blank;
    for (int y = 0; y < blank.height(); ++y)
        for (int x = 0; x < blank.width(); ++x)
            if (box.contains(x, y))
                expected.setPixel(x, y, whole.pixel(x, y));
    QVERIFY(expected != blank);
    QCOMPARE(inBox, expected);
    QCOMPARE(boxCanvas.brushStyle(), Canvas::BrushStyle::Clear);
}

QTEST_MAIN(TrackTest)
#include "track_test.moc"
