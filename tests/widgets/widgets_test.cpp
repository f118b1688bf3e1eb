// The window-library stand-ins: canvas drawing rules, the stake entry, the
// paced timer and the texts of the error boxes.

#include "common/contextmenu.h"
#include "widgets/canvas.h"
#include "widgets/colors.h"
#include "widgets/stakeedit.h"
#include "widgets/messages.h"
#include "widgets/pacedtimer.h"
#include "widgets/rects.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#include <random>

namespace {
// QImage::pixel() gives an RGB32 pixel with full alpha, so paper has to be opaque white to compare
// equal. Every other value counts as ink, which means a test that draws in white would not see its
// own drawing.
constexpr QRgb kPaper = 0xFFFFFFFF;

// The format has no alpha channel, so what is drawn reads back as plain opaque colours. The
// default size holds the coordinates used by the tests that call it without arguments.
QImage paper(int w = 40, int h = 40)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kPaper);
    return image;
}

// Bounding box of every pixel that is not paper.
QRect inkBox(const QImage &image)
{
    // A null rectangle is the neutral start for the union: the first ink pixel replaces it, and
    // each later one widens it. An image without ink gives the null rectangle back.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kPaper)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Positions rather than colours are collected, so a pixel drawn twice counts once. The line and
// marker tests rely on this when they compare sizes with the number of pixels expected.
QSet<QPair<int, int>> inkPixels(const QImage &image)
{
    QSet<QPair<int, int>> set;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kPaper)
                set.insert({x, y});
    return set;
}
}

// Checks the drawing rules of Canvas, the union of rectangles, the key handling of StakeEdit, the
// period of PacedTimer and the error texts. Qt Test runs each slot whose name has a twin ending in
// _data once per row of that twin, and the slot picks its values up with QFETCH. The drawing tests
// paint on a fresh sheet of paper and read the pixels back; apart from the clipboard, which is set
// anew for each typing row, the tests share no changing state.
class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void colourValues_data();
    void colourValues();
    void rectangleExtent();
    void ellipseExtent_data();
    void ellipseExtent();
    void clearBrushOnlyOutlines();
    void outlineSameFilledOrClear_data();
    void outlineSameFilledOrClear();
    void lineLeavesOutEndPoint_data();
    void lineLeavesOutEndPoint();
    void markerPolyline();
    void clipKeepsShapePixels_data();
    void clipKeepsShapePixels();
    void unitedRectsAsQRegionUnites_data();
    void unitedRectsAsQRegionUnites();
    void textOutIsOpaque();

    void maskEditAlignsAndShowsBlanks_data();
    void maskEditAlignsAndShowsBlanks();
    void maskEditTyping_data();
    void maskEditTyping();
    void maskEditReadOnlyIgnoresTyping();

    void timerPeriod_data();
    void timerPeriod();
    void timerNeverTicksFasterThanClock();

    void errorBoxFullStop_data();
    void errorBoxFullStop();
    void startupFailureText();
};

void WidgetsTest::colourValues_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("clRed") << uint(clRed) << QColor(255, 0, 0);
    QTest::newRow("clNavy") << uint(clNavy) << QColor(0, 0, 128);
    QTest::newRow("clOlive") << uint(clOlive) << QColor(128, 128, 0);
    QTest::newRow("clGreen") << uint(clGreen) << QColor(0, 128, 0);
    // The low byte of a colour value is red, so a small number such as 7 gives a nearly black red
    // and not a blue.
    QTest::newRow("outline 7") << uint(clOutline) << QColor(7, 0, 0);
}

void WidgetsTest::colourValues()
{
    QFETCH(uint, value);
    QFETCH(QColor, expected);
    QCOMPARE(toQColor(TColor(value)), expected);
}

// The second corner is exclusive: a call with 2, 3, 12, 9 inks columns 2 to 11 and rows 3 to 8.
// Pen and brush differ in colour, so the corners show that the outline lies inside that extent and
// (6, 6) shows the fill.
void WidgetsTest::rectangleExtent()
{
    QImage image = paper();
    Canvas c(&image);
    c.setPenColor(clRed);
    c.setBrushColor(clGreen);
    c.rectangle(2, 3, 12, 9);
    QCOMPARE(inkBox(image), QRect(QPoint(2, 3), QPoint(11, 8)));
    QCOMPARE(image.pixel(2, 3), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(11, 8), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(6, 6), qRgb(0, 128, 0));
}

void WidgetsTest::ellipseExtent_data()
{
    QTest::addColumn<QRect>("box"); // x1, y1 and x2, y2 as topLeft / bottomRight+1
    // A QRect built from two points returns those points from left(), top(), right() and bottom().
    // Here right() is therefore x2 itself, 35, and not the last inked column, which is 34.
    QTest::newRow("wide") << QRect(QPoint(5, 5), QPoint(35, 20));
    QTest::newRow("tall") << QRect(QPoint(10, 2), QPoint(20, 38));
    QTest::newRow("lane") << QRect(QPoint(1, 1), QPoint(39, 30));
}

void WidgetsTest::ellipseExtent()
{
    QFETCH(QRect, box);
    QImage image = paper();
    Canvas c(&image);
    c.setPenColor(clRed);
    c.setBrushColor(clOlive);
    // x2 and y2 lie outside the shape.
    c.ellipse(box.left(), box.top(), box.right(), box.bottom());
    QCOMPARE(inkBox(image), QRect(QPoint(box.left(), box.top()), QPoint(box.right() - 1, box.bottom() - 1)));
    // For the wide box the centre is (20, 12), far enough from the outline to show the brush
    // colour.
    const QPoint centre((box.left() + box.right()) / 2, (box.top() + box.bottom()) / 2);
    QCOMPARE(image.pixel(centre), qRgb(128, 128, 0));
}

// The brush has a colour as well as the clear style, so the paper left at the centre shows that
// the style wins. Columns run from 2 to 37, which makes (2, 20) the leftmost point of the outline,
// at half height.
void WidgetsTest::clearBrushOnlyOutlines()
{
    QImage image = paper();
    Canvas c(&image);
    c.setPenColor(clOutline);
    c.setBrushColor(clGreen);
    c.setBrushStyle(Canvas::BrushStyle::Clear);
    c.ellipse(2, 2, 38, 38);
    QCOMPARE(image.pixel(20, 20), kPaper);
    QCOMPARE(image.pixel(2, 20), qRgb(7, 0, 0));
}

// The first two boxes have the size of shapes on the track and need the 600 by 300 paper. The
// small ones try odd widths and heights, down to 3 by 2 pixels, where rounding shows most.
void WidgetsTest::outlineSameFilledOrClear_data()
{
    QTest::addColumn<QRect>("box");
    QTest::newRow("track edge") << QRect(QPoint(5, 5), QPoint(595, 295));
    QTest::newRow("lane") << QRect(QPoint(45, 45), QPoint(555, 255));
    QTest::newRow("odd sizes") << QRect(QPoint(3, 4), QPoint(30, 17));
    QTest::newRow("tiny") << QRect(QPoint(0, 0), QPoint(3, 2));
}

// The same ellipse is drawn filled and clear on two sheets and compared pixel by pixel. The
// closedness check looks only at the four side neighbours of a filled pixel, so an outline that
// steps diagonally still counts as closed.
void WidgetsTest::outlineSameFilledOrClear()
{
    // A lane redrawn with a clear brush must cover exactly its first outline.
    QFETCH(QRect, box);
    QImage filled = paper(600, 300), clear = paper(600, 300);
    Canvas f(&filled), c(&clear);
    f.setPenColor(clRed);
    c.setPenColor(clRed);
    f.setBrushColor(clOlive);
    c.setBrushStyle(Canvas::BrushStyle::Clear);
    f.ellipse(box.left(), box.top(), box.right(), box.bottom());
    c.ellipse(box.left(), box.top(), box.right(), box.bottom());
    int outline = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            // Red is used by the pen alone, so a red pixel is an outline pixel on either sheet,
            // whatever lies inside the shape.
            const bool a = filled.pixel(x, y) == qRgb(255, 0, 0), b = clear.pixel(x, y) == qRgb(255, 0, 0);
            QVERIFY2(a == b, qPrintable(QStringLiteral("outline differs at %1,%2").arg(x).arg(y)));
            outline += a;
            // The outline is closed: an inside pixel never touches paper.
            if (filled.pixel(x, y) == qRgb(128, 128, 0))
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
                    QVERIFY(filled.pixel(QPoint(x, y) + d) != kPaper);
        }
    // Two sheets with no outline at all would agree everywhere, so at least one outline pixel must
    // have been seen.
    QVERIFY(outline > 0);
}

// The count is the longer of the two distances, since a line takes one pixel for each step along
// its longer axis. From (3, 1) to (7, 21) that is 20 across 4 columns, and a line from a point to
// itself draws nothing.
void WidgetsTest::lineLeavesOutEndPoint_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("count");
    QTest::newRow("horizontal") << QPoint(0, 10) << QPoint(9, 10) << 9;
    QTest::newRow("backwards") << QPoint(30, 5) << QPoint(20, 5) << 10;
    QTest::newRow("vertical") << QPoint(4, 0) << QPoint(4, 15) << 15;
    QTest::newRow("upwards") << QPoint(4, 15) << QPoint(4, 0) << 15;
    QTest::newRow("diagonal") << QPoint(0, 0) << QPoint(10, 10) << 10;
    QTest::newRow("steep") << QPoint(3, 1) << QPoint(7, 21) << 20;
    QTest::newRow("a point") << QPoint(5, 5) << QPoint(5, 5) << 0;
}

void WidgetsTest::lineLeavesOutEndPoint()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, count);
    QImage image = paper();
    Canvas c(&image);
    c.setPenColor(clNavy);
    c.moveTo(from.x(), from.y());
    c.lineTo(to.x(), to.y());
    const auto ink = inkPixels(image);
    QCOMPARE(int(ink.size()), count);
    QVERIFY(!ink.contains({to.x(), to.y()}));
    // With a count of 0 the start is also the end point, which must stay clear, so the start is
    // checked only for real lines.
    if (count > 0)
        QVERIFY(ink.contains({from.x(), from.y()}));
}

// Each side draws 10 pixels and leaves its end point to the next side; the last side ends where
// the first began. That gives 4 * 10 = 40 pixels with no gap at a corner. A square ring at
// distance 5 has exactly 40 pixels, so the count and the distance check together prove it
// complete.
void WidgetsTest::markerPolyline()
{
    QImage image = paper();
    Canvas c(&image);
    c.setPenColor(clYellow);
    // Different values for x and y make swapped axes show up.
    const int x = 20, y = 17;
    c.polyline({{x - 5, y - 5}, {x - 5, y + 5}, {x + 5, y + 5}, {x + 5, y - 5}, {x - 5, y - 5}});
    const auto ink = inkPixels(image);
    QCOMPARE(int(ink.size()), 40);
    for (const auto &p : ink) {
        const int dx = std::abs(p.first - x), dy = std::abs(p.second - y);
        QVERIFY2(std::max(dx, dy) == 5, "a marker pixel off the square's outline");
    }
    QCOMPARE(inkBox(image), QRect(x - 5, y - 5, 11, 11));
}

// Five shapes are crossed with five clips, 25 rows in all. The clip past the image covers columns
// and rows 30 to 49 of a 40 by 40 sheet, and the one outside starts at 50, so there the sheet must
// stay blank.
void WidgetsTest::clipKeepsShapePixels_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QRect>("clip");
    const QList<QPair<const char *, QRect>> clips = {
        {"inside", QRect(12, 6, 11, 11)},
        {"across the edge", QRect(0, 14, 9, 30)},
        {"one row", QRect(0, 20, 40, 1)},
        {"past the image", QRect(30, 30, 20, 20)},
        {"outside", QRect(50, 50, 5, 5)},
    };
    for (const char *shape : {"ellipse", "outline", "rectangle", "line", "marker"})
        for (const auto &[name, clip] : clips)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(shape), QLatin1String(name))))
                << QString::fromLatin1(shape) << clip;
}

// A clipped shape gives inside the clip exactly the pixels of the whole
// shape, and changes nothing outside it.
void WidgetsTest::clipKeepsShapePixels()
{
    QFETCH(QString, shape);
    QFETCH(QRect, clip);
    // One routine draws both pictures, so they can differ only by the clip. A null limit stands
    // for no clip and gives the whole shape to compare with.
    const auto draw = [&](QImage &image, const QRect &limit) {
        Canvas c(&image);
        c.setClipRect(limit);
        c.setPenColor(clRed);
        c.setBrushColor(clOlive);
        // The outline shape is the same ellipse as the filled one, with only the brush style
        // changed.
        if (shape == QLatin1String("outline"))
            c.setBrushStyle(Canvas::BrushStyle::Clear);
        if (shape == QLatin1String("ellipse") || shape == QLatin1String("outline"))
            c.ellipse(1, 3, 38, 37);
        else if (shape == QLatin1String("rectangle"))
            c.rectangle(2, 4, 37, 35);
        else if (shape == QLatin1String("line")) {
            // The line runs leftwards and down at a slant, so a clip that cut it and started
            // stepping afresh at the clip's edge could land on other pixels than the whole line.
            c.moveTo(39, 0);
            c.lineTo(0, 31);
        } else
            c.polyline({{15, 15}, {15, 25}, {25, 25}, {25, 15}, {15, 15}});
    };
    QImage whole = paper(), clipped = paper();
    draw(whole, QRect());
    draw(clipped, clip);
    // If the unclipped shape drew nothing, the comparison below would pass without testing
    // anything.
    QVERIFY(whole != paper());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            QCOMPARE(clipped.pixel(x, y), clip.contains(x, y) ? whole.pixel(x, y) : kPaper);
}

// Rows with seed 0 use the rectangles listed and ignore the spread. Rows with another seed leave
// the list empty, and the test fills it with random rectangles placed within the spread.
void WidgetsTest::unitedRectsAsQRegionUnites_data()
{
    using Rects = QList<QRect>;
    QTest::addColumn<Rects>("rects");
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("spread");
    QTest::newRow("none") << Rects{} << 0 << 0;
    QTest::newRow("empty ones") << Rects{QRect(), QRect(5, 5, 0, 3), QRect(1, 1, 2, 2)} << 0 << 0;
    QTest::newRow("one") << Rects{QRect(3, 4, 11, 11)} << 0 << 0;
    QTest::newRow("the same twice") << Rects{QRect(3, 4, 11, 11), QRect(3, 4, 11, 11)} << 0 << 0;
    QTest::newRow("touching side by side") << Rects{QRect(0, 0, 5, 5), QRect(5, 0, 5, 5)} << 0 << 0;
    QTest::newRow("touching one above the other") << Rects{QRect(0, 5, 5, 5), QRect(0, 0, 5, 5)} << 0 << 0;
    // The first square ends at column and row 4 and the second starts at 6, so column and row 5
    // stay free, unlike in the touching rows, where 4 is followed by 5.
    QTest::newRow("a pixel apart") << Rects{QRect(0, 0, 5, 5), QRect(6, 6, 5, 5)} << 0 << 0;
    QTest::newRow("staircase") << Rects{QRect(0, 0, 11, 11), QRect(2, 1, 11, 11), QRect(4, 3, 11, 11)} << 0 << 0;
    QTest::newRow("inside another") << Rects{QRect(3, 3, 2, 2), QRect(0, 0, 11, 11)} << 0 << 0;
    QTest::newRow("cross") << Rects{QRect(0, 4, 12, 3), QRect(4, 0, 3, 12)} << 0 << 0;
    // The four strips surround a hole of 5 by 5 pixels, columns and rows 2 to 6, which the union
    // must not fill.
    QTest::newRow("a frame of four") << Rects{QRect(0, 0, 9, 2), QRect(0, 7, 9, 2), QRect(0, 2, 2, 5), QRect(7, 2, 2, 5)}
                                     << 0 << 0;
    // Markers' squares, a few ticks of several runners: crowded, then over a track.
    for (int seed : {1, 2, 3})
        QTest::newRow(qPrintable(QStringLiteral("crowded squares %1").arg(seed))) << Rects{} << seed << 40;
    for (int seed : {4, 5, 6})
        QTest::newRow(qPrintable(QStringLiteral("scattered squares %1").arg(seed))) << Rects{} << seed << 600;
}

// The region of the rectangles is the one uniting them one by one gives,
// down to the order and shape of its rectangles, which the paint of each
// rectangle follows.
void WidgetsTest::unitedRectsAsQRegionUnites()
{
    QFETCH(QList<QRect>, rects);
    QFETCH(int, seed);
    QFETCH(int, spread);
    // The generator is seeded from the row alone, so a failing set comes up again on the next run.
    std::mt19937 random{std::uint32_t(seed)};
    const int sets = seed ? 300 : 1;
    for (int set = 0; set < sets; ++set) {
        if (seed) {
            rects.clear();
            const int count = 1 + int(random() % 16);
            for (int i = 0; i < count; ++i) {
                // Odd sets hold squares of 11 pixels, the extent of a marker reaching 5 pixels
                // each way from its centre. Even sets hold rectangles with sides from 1 to 20,
                // chosen separately for width and height.
                const int side = set % 2 ? 11 : 1 + int(random() % 20);
                // The height of the area is half its width: a spread of 600 covers 600 by 300, the
                // size of the track, and 40 covers 40 by 20, where up to 16 rectangles overlap
                // heavily. The casts keep the remainder unsigned.
                rects.append(QRect(int(random() % std::uint32_t(spread)), int(random() % std::uint32_t(spread / 2)),
                                   side, set % 2 ? side : 1 + int(random() % 20)));
            }
        }
        // The reference is built by adding one rectangle at a time with QRegion itself.
        QRegion expected;
        for (const QRect &r : rects)
            expected += r;
        const QRegion got = unitedRects(rects);
        // Comparing the lists checks the order and the split into rectangles, and not just the
        // area covered.
        QCOMPARE(QList<QRect>(got.begin(), got.end()), QList<QRect>(expected.begin(), expected.end()));
        QCOMPARE(got.boundingRect(), expected.boundingRect());
        QVERIFY(got == expected);
        // Using the result as an operand shows that it also works in further region operations.
        QVERIFY((got ^ expected).isEmpty());
    }
}

void WidgetsTest::textOutIsOpaque()
{
    QImage image = paper(80, 30);
    Canvas c(&image);
    c.setBrushColor(clGreen);
    QFont font;
    // A size in pixels keeps the text the same height whatever the screen's resolution, so the
    // area searched below fits it.
    font.setPixelSize(11);
    c.setFont(font, clWindowText);
    c.textOut(3, 4, QStringLiteral("Старт"));
    // The corner of the text's box is background, in the brush colour.
    QCOMPARE(image.pixel(3, 4), qRgb(0, 128, 0));
    QCOMPARE(image.pixel(2, 4), kPaper);
    // Text ink is any pixel that is neither brush colour nor paper. This also accepts the blended
    // edges of smoothed glyphs, so the test does not depend on how the font is rendered.
    bool textInk = false;
    for (int yy = 4; yy < 20; ++yy)
        for (int xx = 3; xx < 40; ++xx)
            textInk |= image.pixel(xx, yy) != qRgb(0, 128, 0) && image.pixel(xx, yy) != kPaper;
    QVERIFY(textInk);
}

// Setting a value keeps its digits, at most the first three, and aligns them to the right: "a5b"
// becomes "  5". maskedText() gives empty positions as blanks, while text() shows them as
// underscores.
void WidgetsTest::maskEditAlignsAndShowsBlanks_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("start value") << " 10" << " 10" << "_10";
    QTest::newRow("one digit") << "7" << "  7" << "__7";
    QTest::newRow("two digits") << "42" << " 42" << "_42";
    QTest::newRow("three") << "999" << "999" << "999";
    QTest::newRow("empty") << "" << "   " << "___";
    QTest::newRow("too long") << "1234" << "123" << "123";
    QTest::newRow("letters dropped") << "a5b" << "  5" << "__5";
}

void WidgetsTest::maskEditAlignsAndShowsBlanks()
{
    QFETCH(QString, set);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    StakeEdit edit;
    edit.setMaskedText(set);
    QCOMPARE(edit.maskedText(), text);
    QCOMPARE(edit.text(), shown);
}

void WidgetsTest::maskEditTyping_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("locked");   // read-only, as during a race
    QTest::addColumn<int>("selStart");  // where the cursor or the selection starts
    QTest::addColumn<int>("selLength"); // 0: no selection
    QTest::addColumn<QString>("keys");  // digits, ' ', 'x' a letter, 'B' Backspace, 'D' Delete,
                                        // 'V' Ctrl+V, 'X' Ctrl+X, 'P' and 'C' the context menu's Paste and Cut
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clipboardAfter");
    // Leaving out the last argument means that the clipboard must end as it began, so only the
    // rows that really cut something name a new content.
    auto row = [](const char *name, const char *start, bool locked, int selStart, int selLength, const char *keys,
                  const char *clipboard, const char *text, const char *clipboardAfter = nullptr) {
        QTest::newRow(name) << start << locked << selStart << selLength << keys << clipboard << text
                            << (clipboardAfter ? clipboardAfter : clipboard);
    };
    // No selection: each key acts on the position at the cursor.
    row("overwrite from start", " 10", false, 0, 0, "25", "", "250");
    row("fourth digit ignored", "   ", false, 0, 0, "1234", "", "123");
    // Backspace empties the position before the cursor and Delete the one after it. Nothing moves
    // up to fill the gap, so the remaining digits keep their places.
    row("backspace empties", "123", false, 3, 0, "B", "", "12 ");
    row("delete empties", "123", false, 1, 0, "D", "", "1 3");
    row("clear all", "123", false, 3, 0, "BBB", "", "   ");
    row("letters refused", " 10", false, 0, 0, "x", "", " 10");
    row("blank between digits", "123", false, 1, 0, " ", "", "1 3");
    row("paste at cursor", " 10", false, 1, 0, "V", "9", " 90");
    // Pasting drops blanks along with letters and signs, whereas a typed blank empties a position.
    row("paste drops non-digits", "   ", false, 0, 0, "V", "a1 2-3", "123");
    row("paste too long", "   ", false, 0, 0, "V", "98765", "987");
    row("cut without selection", "123", false, 1, 0, "X", "keep", "123");
    // A selection's positions become blanks first; writing starts at its start.
    row("digit over tabbed-in start value", " 10", false, 0, 3, "5", "", "5  ");
    row("two digits over all", "123", false, 0, 3, "45", "", "45 ");
    row("digit over partial selection", "123", false, 1, 2, "5", "", "15 ");
    row("digit over one position", "123", false, 1, 1, "9", "", "193");
    row("blank over selection", "123", false, 0, 2, " ", "", "  3");
    // A refused key must leave the selected digits alone, so they may be blanked only once the key
    // is known to be accepted.
    row("letter over selection", "123", false, 0, 3, "x", "", "123");
    row("backspace over selection", "123", false, 0, 2, "B", "", "  3");
    row("delete over selection", "123", false, 1, 2, "D", "", "1  ");
    row("paste over all", "123", false, 0, 3, "V", "7", "7  ");
    row("paste over partial selection", "123", false, 0, 2, "V", "x8", "8 3");
    row("cut", "123", false, 1, 2, "X", "", "1  ", "23");
    row("context menu paste", "123", false, 0, 3, "P", "42", "42 ");
    row("context menu cut", "123", false, 0, 1, "C", "", " 23", "1");
    // Locked, nothing changes the stake, nor the clipboard.
    row("locked: digit over selection", " 10", true, 0, 3, "5", "", " 10");
    row("locked: Ctrl+V", " 10", true, 0, 3, "V", "7", " 10");
    row("locked: context menu paste", " 10", true, 0, 3, "P", "7", " 10");
    row("locked: Ctrl+X", " 10", true, 0, 3, "X", "keep", " 10");
    row("locked: context menu cut", " 10", true, 0, 3, "C", "keep", " 10");
    row("locked: backspace and delete", " 10", true, 0, 3, "BD", "", " 10");
}

void WidgetsTest::maskEditTyping()
{
    QFETCH(QString, start);
    QFETCH(bool, locked);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, keys);
    QFETCH(QString, clipboard);
    QFETCH(QString, text);
    QFETCH(QString, clipboardAfter);
    // The clipboard is shared by the whole application, so each row sets it first; otherwise text
    // from an earlier row would carry over.
    QApplication::clipboard()->setText(clipboard);
    StakeEdit edit;
    edit.setMaskedText(start);
    edit.setReadOnly(locked);
    if (selLength > 0)
        edit.setSelection(selStart, selLength);
    else
        edit.setCursorPosition(selStart);
    // Capital letters stand for commands and any other character is typed as it is, so a small x
    // is a real letter for the field to refuse.
    for (QChar k : keys) {
        if (k == u'B')
            QTest::keyClick(&edit, Qt::Key_Backspace);
        else if (k == u'D')
            QTest::keyClick(&edit, Qt::Key_Delete);
        else if (k == u'V')
            QTest::keySequence(&edit, QKeySequence::Paste);
        else if (k == u'X')
            QTest::keySequence(&edit, QKeySequence::Cut);
        else if (k == u'P')
            chooseFromContextMenu(&edit, "edit-paste");
        else if (k == u'C')
            chooseFromContextMenu(&edit, "edit-cut");
        else
            QTest::keyClick(&edit, k.toLatin1());
    }
    QCOMPARE(edit.maskedText(), text);
    QCOMPARE(edit.text(), QString(text).replace(u' ', u'_'));
    // An underscore in the clipboard counts as a blank, so either form of an empty position
    // matches the expected text.
    QCOMPARE(QApplication::clipboard()->text().replace(u'_', u' '), clipboardAfter);
}

// The locked rows above all start from a selection; this covers a locked field with only a cursor
// in it.
void WidgetsTest::maskEditReadOnlyIgnoresTyping()
{
    StakeEdit edit;
    edit.setMaskedText(" 10");
    edit.setReadOnly(true);
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, "99");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.maskedText(), QStringLiteral(" 10"));
}

// An interval is rounded up to whole clock ticks of 15.625 ms, 64 to the second, and is never less
// than one. So 16 ms takes two ticks, 31.25 ms, and 100 ms takes seven, since 100 / 15.625 is 6.4.
void WidgetsTest::timerPeriod_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<qint64>("periodNs");
    QTest::newRow("1 ms") << 1 << qint64(15'625'000);
    QTest::newRow("0 ms") << 0 << qint64(15'625'000);
    QTest::newRow("15 ms") << 15 << qint64(15'625'000);
    QTest::newRow("16 ms") << 16 << qint64(31'250'000);
    QTest::newRow("100 ms") << 100 << qint64(109'375'000);
}

void WidgetsTest::timerPeriod()
{
    QFETCH(int, interval);
    QFETCH(qint64, periodNs);
    PacedTimer timer;
    timer.setInterval(interval);
    QCOMPARE(qint64(timer.period().count()), periodNs);
}

void WidgetsTest::timerNeverTicksFasterThanClock()
{
    PacedTimer timer;
    timer.setInterval(1);
    QElapsedTimer clock;
    QList<qint64> at;
    // The handler stops the timer from within its own twelfth tick. The wait below looks for
    // exactly 12, so a timer that went on ticking after being disabled could miss it.
    connect(&timer, &PacedTimer::timeout, this, [&] {
        at << clock.nsecsElapsed();
        if (at.size() == 12)
            timer.setEnabled(false);
    });
    // The clock starts before the timer, so the times read can only be longer than those since the
    // timer was enabled, never shorter.
    clock.start();
    timer.setEnabled(true);
    // Twelve ticks take about 188 ms, and the long limit leaves room for a heavily loaded machine.
    // The wait runs the event loop, which the timer needs in order to tick.
    QTRY_COMPARE_WITH_TIMEOUT(at.size(), 12, 10000);
    // Deadlines are absolute: n ticks take at least n periods, whatever the load.
    for (int i = 0; i < at.size(); ++i)
        QVERIFY2(at[i] >= (i + 1) * 15'625'000LL - 1'000'000LL, "a tick came before its clock tick");
    QVERIFY(!timer.enabled());
}

// A full stop is added when the last character sorts above it in character order, as letters,
// digits and the slash do. A quote, a blank or a full stop at the end leaves the text alone, and
// an empty text stays empty.
void WidgetsTest::errorBoxFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Key violation" << "Key violation.";
    QTest::newRow("cyrillic") << "Ошибка" << "Ошибка.";
    QTest::newRow("digit") << "code 5" << "code 5.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("quote below dot") << "'   ' is" << "'   ' is.";
    QTest::newRow("ends in quote") << "value '1 0'" << "value '1 0'";
    QTest::newRow("ends in blank") << "x " << "x ";
    QTest::newRow("slash above dot") << "a/" << "a/.";
    QTest::newRow("empty") << "" << "";
}

void WidgetsTest::errorBoxFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorBoxText(message), shown);
}

void WidgetsTest::startupFailureText()
{
    // The leading :: is needed because the test slot has the same name and would hide the
    // function.
    const QString text = ::startupFailureText("EDBEngineError", QStringLiteral("Table1: no such file"));
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.size(), 2);
    // Only the beginning and the final full stop of the first line are fixed; what follows "at" is
    // left open. The module name is that of this test program.
    QVERIFY(lines[0].startsWith(QStringLiteral("Exception EDBEngineError in module widgets_test at ")));
    QVERIFY(lines[0].endsWith(u'.'));
    // The message passes through unchanged: it ends in a letter, yet gets no full stop here,
    // unlike in errorBoxText().
    QCOMPARE(lines[1], QStringLiteral("Table1: no such file"));
}

// The macro creates the application object before any slot runs; the edit field and the clipboard
// cannot be used without it.
QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
