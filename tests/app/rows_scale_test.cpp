// The player rows after a race at the scale factor given in the environment
// (ROWS_SCALE: 1, 1.5 or 2), with the largest cash and change: the cash and
// the change each drawn whole, neither over the other nor over any control,
// and no control moved or resized by them; and the track on the screen as a
// full paint of it shows it, tick after tick.

#include "app/form1.h"
#include "players/schema.h"
#include "widgets/clientarea.h"
#include "widgets/dbedit.h"
#include "widgets/fonts.h"
#include "widgets/screenfit.h"
#include "widgets/stakeedit.h"

#include "common/game.h"
#include "common/modal.h"
#include "common/pixels.h"
#include "common/playersfile.h"

#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The columns (device pixels) of `area` holding ink: pixels that stand out
// from the background by 3:1 or more. Empty when there is none.
std::pair<int, int> inkColumns(const QImage &image, const QRect &area, QRgb background)
{
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (contrast(image.pixel(x, y), background) >= 3.0) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// How wide `text` is in ink, drawn alone in `font` at `ratio` device pixels per pixel.
int inkWidth(const QString &text, const QFont &font, QColor ink, QRgb background, qreal ratio)
{
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 40, metrics.height() + 10);
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(20, 5 + metrics.ascent(), text);
    }
    const auto [first, last] = inkColumns(image, image.rect(), background);
    return first < 0 ? 0 : last - first + 1;
}

struct Drawn {
    int first = -1, last = -1; // ink columns in device pixels of the widget
    int whole = 0;             // the text's ink width drawn alone
    int inner = 0;             // the device-pixel width the ink may use
};

// The ink of `text` as `widget` draws it, inside `inner` (in the widget's pixels).
Drawn drawnText(QWidget *widget, const QString &text, QRect inner, QColor ink)
{
    const qreal ratio = widget->devicePixelRatioF();
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area(QPoint(qRound(inner.left() * ratio), qRound(inner.top() * ratio)),
                     QPoint(qRound((inner.right() + 1) * ratio) - 1, qRound((inner.bottom() + 1) * ratio) - 1));
    const QRgb background = mostCommon(image, area);
    Drawn d;
    std::tie(d.first, d.last) = inkColumns(image, area, background);
    d.first -= area.left();
    d.last -= area.left();
    d.whole = inkWidth(text, widget->font(), ink, background, ratio);
    d.inner = area.width();
    return d;
}

const char *const kControls[] = {"Label10", "Label8",    "Label1",    "Label9",  "Label6",  "Label7",  "Label4",
                                 "Button2", "Edit4",     "MaskEdit1", "MaskEdit2", "DBEdit1", "DBEdit2", "cb1",
                                 "cb2",     "DBEdit3",   "DBEdit4",   "Button1", "Button3"};

} // namespace

class RowsScaleTest : public QObject {
    Q_OBJECT
private slots:
    void screenHasTheScale();
    void cashAndChangeWhole_data();
    void cashAndChangeWhole();
    void trackShowsWhatAFullPaintShows();
};

void RowsScaleTest::screenHasTheScale()
{
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), qEnvironmentVariable("ROWS_SCALE").toDouble());
}

void RowsScaleTest::cashAndChangeWhole_data()
{
    QTest::addColumn<qint64>("cash1"); // before the race, in whole units
    QTest::addColumn<qint64>("cash2");
    QTest::addColumn<QString>("shown1"); // the cash after it
    QTest::addColumn<QString>("shown2");
    QTest::addColumn<QString>("change1");
    QTest::addColumn<QString>("change2");
    // Red wins; player 1 backs red, player 2 white, both with 999.
    QTest::newRow("largest cash") << qint64(9998001) << qint64(10000998) << "9999999" << "9999999" << "+1998" << "−999";
    QTest::newRow("most negative cash") << qint64(-10001997) << qint64(-9999000) << "-9999999" << "-9999999" << "+1998"
                                        << "−999";
    QTest::newRow("small cash") << qint64(0) << qint64(1000) << "1998" << "1" << "+1998" << "−999";
}

void RowsScaleTest::cashAndChangeWhole()
{
    QFETCH(qint64, cash1);
    QFETCH(qint64, cash2);
    QFETCH(QString, shown1);
    QFETCH(QString, shown2);
    QFETCH(QString, change1);
    QFETCH(QString, change2);
    GameWindow game({{"Alice", "", moneyFromUnits(cash1)}, {"Bob", "", moneyFromUnits(cash2)}});
    TForm1 &form = game.form;
    game.Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    form.maskEdit(1)->setMaskedText(QStringLiteral("999"));
    form.maskEdit(2)->setMaskedText(QStringLiteral("999"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QHash<QString, QRect> placed;
    for (const char *name : kControls) {
        auto *w = form.clientArea()->findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY2(w, name);
        placed[w->objectName()] = w->geometry();
    }
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1);

    // Nothing moved or resized; the boxes are where the form puts them.
    for (auto it = placed.begin(); it != placed.end(); ++it)
        QCOMPARE(form.clientArea()->findChild<QWidget *>(it.key())->geometry(), it.value());
    for (int player : {1, 2})
        QCOMPARE(form.cashEdit(player)->geometry(), QRect(360, player == 1 ? 320 : 368, 65, 21));

    const QString shown[] = {shown1, shown2};
    const QString changes[] = {change1, change2};
    for (int player : {1, 2}) {
        TDBEdit *cash = form.cashEdit(player);
        QCOMPARE(cash->text(), shown[player - 1]);
        // Inside the frame the cash is drawn whole, clear of both sides.
        const Drawn c = drawnText(cash, cash->text(), cash->rect().adjusted(2, 2, -2, -2),
                                  cash->palette().color(QPalette::Disabled, QPalette::Text));
        const QString where = QStringLiteral("player %1's cash: ink %2..%3 of %4, whole %5")
                                  .arg(player).arg(c.first).arg(c.last).arg(c.inner).arg(c.whole);
        QVERIFY2(c.first > 0 && c.last < c.inner - 1, qPrintable(where));
        QVERIFY2(c.last - c.first + 1 >= c.whole - 1, qPrintable(where));

        QLabel *label = form.changeLabel(player);
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), changes[player - 1]);
        QVERIFY(form.clientArea()->rect().contains(label->geometry()));
        for (const char *name : kControls) {
            auto *w = form.clientArea()->findChild<QWidget *>(QString::fromLatin1(name));
            if (w->isVisible())
                QVERIFY2(!w->geometry().intersects(label->geometry()), name);
        }
        const Drawn d = drawnText(label, label->text(), label->rect(),
                                  label->palette().color(QPalette::Active, QPalette::WindowText));
        const QString whereChange = QStringLiteral("player %1's change: ink %2..%3 of %4, whole %5")
                                        .arg(player).arg(d.first).arg(d.last).arg(d.inner).arg(d.whole);
        QVERIFY2(d.first >= 0 && d.last < d.inner - 1, qPrintable(whereChange));
        QVERIFY2(d.last - d.first + 1 >= d.whole - 1, qPrintable(whereChange));
    }
}

// Whole races of real seeds, tick after tick and after the winner's box:
// the track on the screen is what painting all of it again would show there,
// within the smoothing's rounding. A marker that moves after a full paint
// must not leave its edges behind.
void RowsScaleTest::trackShowsWhatAFullPaintShows()
{
    GameWindow game({{"Alice", "", moneyFromUnits(1000)}}, {});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    ModalAnswerer answerer;
    ClientArea *area = form.clientArea();
    const QRect track(0, 0, 600, 300);
    // What the window's backing store holds there, in device pixels: what the screen is sent.
    const auto onScreen = [&] {
        QPaintDevice *device = form.backingStore()->paintDevice();
        if (device->devType() != QInternal::Image)
            return QImage();
        const qreal ratio = device->devicePixelRatioF();
        const QPoint at = area->mapTo(&form, track.topLeft()) * ratio;
        return static_cast<QImage *>(device)->copy(QRect(at, track.size() * ratio)).convertToFormat(QImage::Format_RGB32);
    };
    const auto fullPaint = [&] { return area->grab(track).toImage().convertToFormat(QImage::Format_RGB32); };
    // Device pixels of the two further apart than rounding takes them, or -1 when the sizes differ.
    const auto stale = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size())
            return -1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                count += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                   std::abs(qBlue(p) - qBlue(q))}) > 8;
            }
        return count;
    };
    for (const std::uint64_t seed : {1u, 12345u, 4242u}) {
        form.replay(seed);
        game.Timer1.setEnabled(false);
        QApplication::processEvents();
        int ticks = 0;
        while (!form.race().isOver()) {
            QVERIFY(++ticks < 400);
            form.Timer1Timer();
            QApplication::processEvents();
            QVERIFY2(stale(onScreen(), fullPaint()) == 0,
                     qPrintable(QStringLiteral("seed %1, tick %2").arg(seed).arg(ticks)));
        }
        form.N2Click();
    }
    QCOMPARE(answerer.seen.size(), 3);
}

// A 1920x1080 screen at the scale of ROWS_SCALE, set before the application reads it.
int main(int argc, char **argv)
{
    const QByteArray scale = qgetenv("ROWS_SCALE");
    if (scale.isEmpty())
        return 2;
    QTemporaryDir config;
    const QString screens = config.filePath(QStringLiteral("screens.json"));
    {
        QFile file(screens);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(R"({"screens": [{"name": "rows", "x": 0, "y": 0, "width": 1920, "height": 1080,
                      "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toUtf8());
    qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);
    installFormFont();
    fitWindowsToScreen(&app);
    RowsScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "rows_scale_test.moc"
