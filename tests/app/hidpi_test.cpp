// The windows on a 1920x1080 screen at two device pixels per pixel (as under
// QT_SCALE_FACTOR=2): the texts' face, the track enlarged from its own
// pixels, whole labels, and the statistics window on the screen with its
// buttons, also with a long history.

#include "app/about.h"
#include "app/form1.h"
#include "app/stats.h"
#include "db/sqlite.h"
#include "players/schema.h"
#include "race/history.h"
#include "widgets/clientarea.h"
#include "widgets/fonts.h"
#include "widgets/screenfit.h"

#include "common/game.h"
#include "common/modal.h"
#include "common/playersfile.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

constexpr QSize kScreen(1920, 1080);

// A players table with `players` players (the first is "Computer") and
// `races` finished races, each with a bet of the first two players.
QString makeTable(const QTemporaryDir &dir, int players, int races)
{
    const QString path = dir.filePath(QStringLiteral("table.db"));
    {
        std::vector<PlayerRecord> records;
        for (int i = 0; i < players; ++i)
            records.push_back({i == 0 ? "Computer" : "Игрок " + std::to_string(i), "", moneyFromUnits(1000)});
        writePlayersFile(path.toStdString(), records);
    }
    auto db = openHistory(path.toStdString());
    for (int r = 0; r < races; ++r) {
        const long long id = recordRace(*db, 1700000000000 + 60000LL * r, std::uint64_t(r + 1), r % 4, 220 + r % 9);
        recordBet(*db, id, "Computer", "Белый", " 10",
                  Settlement{moneyFromUnits(1000), moneyFromUnits(r % 4 == 2 ? 1020 : 990), r % 4 == 2});
    }
    return path;
}

// The device pixels of `widget`, as the screen shows them.
QImage devicePixels(QWidget *widget)
{
    const QPixmap shot = widget->grab();
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

bool insideText(const ClientArea &area, QPoint p)
{
    for (const Canvas::TextRun &run : area.canvas().textRuns())
        if (run.box.contains(p))
            return true;
    return false;
}

// Pixels of the track whose device pixels are not their picture pixel
// repeated ratio x ratio times, texts left out; -1 when the grab has the wrong size.
int pixelsNotScaled(ClientArea &area, int ratio)
{
    const QImage big = devicePixels(&area);
    const QImage &small = area.image();
    if (big.size() != small.size() * ratio)
        return -1;
    int wrong = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            if (insideText(area, {x, y}))
                continue;
            const QRgb want = small.pixel(x, y);
            bool same = true;
            for (int dy = 0; dy < ratio; ++dy)
                for (int dx = 0; dx < ratio; ++dx)
                    same = same && big.pixel(x * ratio + dx, y * ratio + dy) == want;
            wrong += same ? 0 : 1;
        }
    return wrong;
}

// Labels whose text is wider than the label, by name.
QStringList cutLabels(QWidget *window)
{
    QStringList cut;
    for (const QLabel *label : window->findChildren<QLabel *>())
        if (!label->text().isEmpty() && label->fontMetrics().horizontalAdvance(label->text()) > label->width())
            cut << label->objectName();
    return cut;
}

// The outer rectangle of a shown window, whose frame the offscreen screen does not draw.
QRect onScreen(const QWidget *w) { return w->frameGeometry(); }

} // namespace

class HiDpiTest : public QObject {
    Q_OBJECT
private slots:
    void screenIsTwiceAsDense();
    void textsUseScalableFace();
    void trackScalesFromItsPixels();
    void labelsWhole_data();
    void labelsWhole();
    void statsFitsScreen_data();
    void statsFitsScreen();
    void fitToScreen_data();
    void fitToScreen();
};

void HiDpiTest::screenIsTwiceAsDense()
{
    // The fixture of every case below.
    QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    QCOMPARE(screen->geometry().size() * 2, kScreen);
}

void HiDpiTest::textsUseScalableFace()
{
    const QFont font = QApplication::font();
    const QFontInfo info(font);
    QVERIFY2(info.family() != QStringLiteral("MS Sans Serif"), qPrintable(info.family()));
    QVERIFY2(QFontDatabase::isSmoothlyScalable(info.family(), info.styleName()), qPrintable(info.family()));
    QCOMPARE(font.pixelSize(), formFont().pixelSize());
    // The bitmap face stays the one at a ratio of 1.
    QVERIFY(formFont(1.0).styleStrategy() & QFont::NoAntialias);
}

void HiDpiTest::trackScalesFromItsPixels()
{
    GameWindow game({{"Computer", "", moneyFromUnits(1000)}, {"Игрок 1", "", moneyFromUnits(1000)}},
                    {0, 1, 2, 1, 0, 2});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    ClientArea &area = *form.clientArea();
    area.paintNow();
    QCOMPARE(pixelsNotScaled(area, 2), 0);

    // The texts are drawn again at the screen's resolution: their device
    // pixels are not blocks of two by two.
    const std::vector<Canvas::TextRun> &texts = area.canvas().textRuns();
    QCOMPARE(texts.size(), std::size_t(2));
    const QImage big = devicePixels(&area);
    for (const Canvas::TextRun &run : texts) {
        int notBlocks = 0;
        for (int y = run.box.top(); y <= run.box.bottom(); ++y)
            for (int x = run.box.left(); x <= run.box.right(); ++x) {
                const QRgb p = big.pixel(2 * x, 2 * y);
                notBlocks += big.pixel(2 * x + 1, 2 * y) != p || big.pixel(2 * x, 2 * y + 1) != p
                             || big.pixel(2 * x + 1, 2 * y + 1) != p;
            }
        QVERIFY2(notBlocks > 0, qPrintable(run.text));
    }

    // A race draws its markers on the picture; the screen still shows the picture enlarged.
    form.Button2Click();
    for (int i = 0; i < 40; ++i)
        form.Timer1Timer();
    QCOMPARE(pixelsNotScaled(area, 2), 0);
    ModalAnswerer answerer;
    runToFinish(form);
}

void HiDpiTest::labelsWhole_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main window") << "main";
    QTest::newRow("About box") << "about";
}

void HiDpiTest::labelsWhole()
{
    QFETCH(QString, window);
    QTemporaryDir dir;
    std::unique_ptr<QWidget> w;
    if (window == QLatin1String("main"))
        w = std::make_unique<TForm1>(makeTable(dir, 2, 0));
    else
        w = std::make_unique<TAboutBox>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(cutLabels(w.get()), QStringList());
    QVERIFY(QRect(QPoint(0, 0), w->screen()->availableGeometry().size()).contains(onScreen(w.get())));
}

void HiDpiTest::statsFitsScreen_data()
{
    QTest::addColumn<int>("players");
    QTest::addColumn<int>("races");
    QTest::newRow("empty history") << 1 << 0;
    QTest::newRow("a few races") << 3 << 5;
    QTest::newRow("full lists") << 20 << 150;
}

void HiDpiTest::statsFitsScreen()
{
    QFETCH(int, players);
    QFETCH(int, races);
    QTemporaryDir dir;
    StatsWindow stats(makeTable(dir, players, races));
    stats.load();
    stats.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stats));

    const QRect area = stats.screen()->availableGeometry();
    QVERIFY2(area.contains(onScreen(&stats)), qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                                             .arg(stats.width())
                                                             .arg(stats.height())
                                                             .arg(stats.x())
                                                             .arg(stats.y())));
    QVERIFY(stats.height() * 2 <= kScreen.height());
    for (const char *name : {"ReplayButton", "CloseButton"}) {
        auto *button = stats.findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY2(button && button->isVisible(), name);
        QVERIFY2(stats.rect().contains(QRect(button->mapTo(&stats, QPoint(0, 0)), button->size())), name);
    }
    // What does not fit scrolls: every list is inside the scrolling part.
    auto *scroll = stats.findChild<QScrollArea *>();
    QVERIFY(scroll);
    for (const char *name : {"PlayersGrid", "ColoursGrid", "Chart", "RacesGrid"}) {
        auto *w = stats.findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY2(w && scroll->widget()->isAncestorOf(w), name);
    }
}

void HiDpiTest::fitToScreen_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("fitted");
    // The screen is 960 x 540 pixels; a window keeps room for a title bar.
    QTest::newRow("fits") << QRect(100, 100, 400, 300) << QSize(0, 0) << QSize(400, 300);
    QTest::newRow("too tall") << QRect(100, 0, 560, 600) << QSize(0, 0) << QSize(560, -1);
    QTest::newRow("too wide and tall") << QRect(0, 0, 2000, 2000) << QSize(0, 0) << QSize(-1, -1);
    QTest::newRow("off the right edge") << QRect(900, 100, 300, 200) << QSize(0, 0) << QSize(300, 200);
    QTest::newRow("minimum wins") << QRect(0, 0, 1200, 300) << QSize(1100, 100) << QSize(1100, 300);
}

void HiDpiTest::fitToScreen()
{
    QFETCH(QRect, geometry);
    QFETCH(QSize, minimum);
    QFETCH(QSize, fitted);
    QWidget window;
    window.setMinimumSize(minimum);
    window.setGeometry(geometry);
    ::fitToScreen(&window);
    const QRect area = window.screen()->availableGeometry();
    if (fitted.width() >= 0)
        QCOMPARE(window.width(), fitted.width());
    else
        QVERIFY(window.width() <= area.width());
    if (fitted.height() >= 0)
        QCOMPARE(window.height(), fitted.height());
    else
        QVERIFY(window.height() < area.height());
    if (window.width() <= area.width())
        QVERIFY(area.contains(window.geometry()));
}

// A 1920x1080 screen at twice the density, set before the application reads it.
int main(int argc, char **argv)
{
    QTemporaryDir config;
    const QString screens = config.filePath(QStringLiteral("screens.json"));
    {
        QFile file(screens);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(QStringLiteral(R"({"screens": [{"name": "hidpi", "x": 0, "y": 0, "width": %1, "height": %2,
                                      "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                       .arg(kScreen.width())
                       .arg(kScreen.height())
                       .toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toUtf8());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    installFormFont();
    fitWindowsToScreen(&app);
    HiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hidpi_test.moc"
