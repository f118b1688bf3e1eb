// The About box (its controls, texts and picture) and the statistics window
// on a small fixture history: the figures it shows, its chart, reloading,
// and the replay it asks for; its standings on more players than one page,
// read as they are shown.

#include "app/about.h"
#include "app/stats.h"
#include "common/clubdb.h"
#include "common/engines.h"
#include "common/pgserver.h"
#include "common/playersfile.h"
#include "core/color.h"
#include "core/errors.h"
#include "db/sqlite.h"
#include "players/schema.h"
#include "race/history.h"
#include "widgets/colors.h"
#include "widgets/fonts.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

// Milliseconds since the epoch. Race i of the fixture starts 60000 * i later, which gives the
// start times statsRaces() expects.
constexpr std::int64_t kFirstStart = 1700000000000; // 14.11.2023 22:13:20 UTC

// One bet to record. The cash before and after is in whole units, turned into money by addRace(),
// and the stake is text with its leading blanks.
struct Bet {
    const char *player;
    const char *colour;
    const char *stake;
    int before;
    int after;
};

// winner is a runner's index, in the order of the colours grid: 0 red, 1 yellow, 2 white, 3 navy.
struct FixtureRace {
    std::uint64_t seed;
    int winner;
    int ticks;
    std::vector<Bet> bets;
};

// Four races a minute apart, oldest first.
const std::vector<FixtureRace> kRaces = {
    {1001, 2, 230, {{"Аня", "Белый", " 10", 1000, 1020}, {"Борис", "Красный", " 10", 1000, 990}}},
    {1002, 0, 228, {{"Аня", "Белый", " 10", 1020, 1010}, {"Борис", "Красный", " 10", 990, 1010}}},
    {0xF00DF00DF00DF00DULL, 2, 231, {{"Аня", "Белый", " 10", 1010, 1030}, {"Борис", "Желтый", " 30", 1010, 980}}},
    {1004, 3, 226, {{"Computer", "Белый", "  7", 1007, 1000}}},
};

void addRace(const DatabaseLocation &path, const FixtureRace &race, std::int64_t startedAt)
{
    auto db = openHistory(path);
    // The race goes in first, because its bets refer to it by the id returned here. A bet counts
    // as won when cash rose: 1000 to 1020 is a win, 1000 to 990 a loss.
    const long long id = recordRace(*db, startedAt, race.seed, race.winner, race.ticks);
    for (const Bet &b : race.bets)
        recordBet(*db, id, b.player, b.colour, b.stake,
                  Settlement{moneyFromUnits(b.before), moneyFromUnits(b.after), b.after > b.before});
}

// The fixture players and races in a fresh file in dir, or, given a
// cluster, in a fresh club database on it.
DatabaseLocation makeFixture(const QTemporaryDir &dir, bool withRaces = true, PgServer *pg = nullptr)
{
    // The cash is what each player's last bet in kRaces leaves, since recording a race does not
    // touch the players. Sorted by cash the order is Аня, Computer, Борис, which differs from the
    // order written here.
    const std::vector<PlayerRecord> players = {{"Computer", "", moneyFromUnits(1000)},
                                               {"Аня", "", moneyFromUnits(1030)},
                                               {"Борис", "", moneyFromUnits(980)}};
    // Counts up across calls, so data rows on the shared cluster get databases of their own:
    // stats1, stats2 and so on. A file needs no such number, as the directory is new in each test.
    static int databases = 0;
    DatabaseLocation path;
    if (pg) {
        path = makeClubDatabase(*pg, "stats" + std::to_string(++databases), players).location;
    } else {
        path = DatabaseLocation::file(dir.filePath(QStringLiteral("table.db")).toStdString());
        writePlayersFile(path.target, players);
    }
    if (withRaces)
        for (std::size_t i = 0; i < kRaces.size(); ++i)
            addRace(path, kRaces[i], kFirstStart + 60000 * std::int64_t(i));
    return path;
}

// A cell as the grid's model gives it; "<none>" for a cell with nothing.
QString cellText(const QTableView *grid, int row, int column)
{
    // An invalid value is kept apart from an empty text, so a test can tell a row that was not
    // found from one that holds "".
    const QVariant text = grid->model()->index(row, column).data();
    return text.isValid() ? text.toString() : QStringLiteral("<none>");
}

// Goes through the model rather than table items, so it serves both the QTableView of the players
// and the QTableWidgets of races and colours.
QStringList rowTexts(const QTableView *grid, int row)
{
    QStringList texts;
    for (int column = 0; column < grid->model()->columnCount(); ++column)
        texts << cellText(grid, row, column);
    return texts;
}

// Many players for the standings, more than a page: cash in a pattern with
// ties, so the order is neither the table's nor one of names.
std::vector<PlayerRecord> manyPlayers(int count)
{
    std::vector<PlayerRecord> players;
    // 37 and 50 share no factor, so 50 players in a row take the 50 values from 900 to 949 once
    // each; with 300 players six tie on each value. P027 has 900 + 999 % 50 = 949, P250 has 900 +
    // 9250 % 50 = 900.
    for (int i = 0; i < count; ++i)
        players.push_back({QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(), "",
                           moneyFromUnits(900 + (i * 37) % 50)});
    return players;
}

// The standings' names as they should read: highest cash first, ties in table order.
QStringList standingNames(std::vector<PlayerRecord> players)
{
    // The sort must be stable: of the six players with 949, P027 has to stay ahead of P077.
    std::stable_sort(players.begin(), players.end(),
                     [](const PlayerRecord &a, const PlayerRecord &b) { return a.cash > b.cash; });
    QStringList names;
    for (const PlayerRecord &p : players)
        names << QString::fromStdString(p.name);
    return names;
}

// The players alone, without races. The club databases have a name prefix of their own, so this
// counter and the one in makeFixture() cannot give the same name.
DatabaseLocation makePlayers(const QTemporaryDir &dir, const std::vector<PlayerRecord> &players, PgServer *pg)
{
    static int databases = 0;
    if (pg)
        return makeClubDatabase(*pg, "standings" + std::to_string(++databases), players).location;
    const auto path = DatabaseLocation::file(dir.filePath(QStringLiteral("table.db")).toStdString());
    writePlayersFile(path.target, players);
    return path;
}

template <class W>
W *child(QWidget *parent, const char *name)
{
    W *w = parent->findChild<W *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no %s named %s", W::staticMetaObject.className(), name);
    return w;
}

// Widgets of other kinds give an empty text, which is what the Panel1 row of aboutControls()
// expects.
QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(w))
        return button->text();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        return memo->toPlainText();
    return {};
}

struct Replay {
    std::uint64_t seed;
    int ticks;
    int winner;
};

} // namespace

// In the tests with a server column, pg from FETCH_ENGINE() picks the store: null means a file in
// the temporary directory, otherwise a new database on the cluster. The remaining statistics tests
// use a file.
class AboutStatsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void aboutControls_data();
    void aboutControls();
    void aboutTextsFit();
    void aboutSettings();
    void aboutOkCloses_data();
    void aboutOkCloses();
    void programPicture();

    void statsPlayers_data();
    void statsPlayers();
    void statsColours_data();
    void statsColours();
    void statsChart();
    void statsRaces_data() { addEngineRows(); }
    void statsRaces();
    void statsEmptyHistory_data() { addEngineRows(); }
    void statsEmptyHistory();
    void statsReloads_data() { addEngineRows(); }
    void statsReloads();
    void statsUnreadableFile();
    void standingsPaged_data() { addEngineRows(); }
    void standingsPaged();
    void standingsAfterOtherCopysRace_data() { addEngineRows(); }
    void standingsAfterOtherCopysRace();
    void replayChosenRace_data();
    void replayChosenRace();
    void replayNeedsChoice();

private:
    std::unique_ptr<PgServer> m_pg;
};

void AboutStatsTest::initTestCase()
{
    // Before any window is made, since the text widths measured in aboutTextsFit() depend on the
    // application's font.
    installFormFont();
    m_pg = std::make_unique<PgServer>();
}

// --- About box -------------------------------------------------------------------

void AboutStatsTest::aboutControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Panel1") << "Panel1" << "QFrame" << "TAboutBox" << QRect(8, 8, 281, 161) << "";
    QTest::newRow("ProgramIcon") << "ProgramIcon" << "QLabel" << "Panel1" << QRect(8, 8, 65, 57) << "";
    QTest::newRow("ProductName") << "ProductName" << "QLabel" << "Panel1" << QRect(88, 16, 155, 13)
                                 << "Ставкомир : Зоргень";
    QTest::newRow("Version") << "Version" << "QLabel" << "Panel1" << QRect(88, 40, 53, 13) << "Version 1.0";
    QTest::newRow("author") << "Copyright" << "QLabel" << "Panel1" << QRect(8, 80, 154, 13)
                            << "Автор: команда Ставкомира";
    QTest::newRow("Comments") << "Comments" << "QLabel" << "Panel1" << QRect(8, 104, 52, 13) << "Comments:";
    QTest::newRow("Memo1") << "Memo1" << "QPlainTextEdit" << "Panel1" << QRect(16, 120, 249, 33)
                           << "Курсовая работа";
    QTest::newRow("OKButton") << "OKButton" << "QPushButton" << "TAboutBox" << QRect(111, 180, 75, 25) << "OK";
}

void AboutStatsTest::aboutControls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TAboutBox box;
    auto *w = box.findChild<QWidget *>(name);
    QVERIFY(w);
    QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(textOf(w), text);
}

void AboutStatsTest::aboutTextsFit()
{
    TAboutBox box;
    box.show();
    for (const char *name : {"ProductName", "Version", "Copyright", "Comments"}) {
        auto *label = child<QLabel>(&box, name);
        QVERIFY(label);
        const QFontMetrics metrics(label->font());
        // The labels are placed by fixed rectangles, so a font that needs more than the 155 pixels
        // of ProductName, for one, would cut the text.
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), name);
        QVERIFY2(metrics.height() <= label->height(), name);
    }
    auto *memo = child<QPlainTextEdit>(&box, "Memo1");
    QVERIFY(memo);
    const QFontMetrics metrics(memo->font());
    QVERIFY(metrics.horizontalAdvance(memo->toPlainText()) <= memo->viewport()->width());
    QVERIFY(metrics.height() <= memo->viewport()->height());
}

void AboutStatsTest::aboutSettings()
{
    QCOMPARE(authorLine(), QStringLiteral("Автор: команда Ставкомира"));

    TAboutBox box;
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    QCOMPARE(box.size(), QSize(298, 213));
    QCOMPARE(box.minimumSize(), QSize(298, 213));
    QCOMPARE(box.maximumSize(), QSize(298, 213));
    QVERIFY(box.isModal());

    auto *panel = child<QFrame>(&box, "Panel1");
    QVERIFY(panel);
    QCOMPARE(panel->frameShape(), QFrame::Box);
    QCOMPARE(panel->frameShadow(), QFrame::Sunken);

    auto *icon = child<QLabel>(&box, "ProgramIcon");
    QVERIFY(icon);
    QVERIFY(icon->hasScaledContents());
    box.show(); // the picture is drawn when the box is first shown
    QVERIFY(!icon->pixmap().isNull());
    // In device pixels: at a ratio of 2 the picture has to be 130 by 114, not 65 by 57 scaled up.
    QCOMPARE(icon->pixmap().size(), QSize(65, 57) * box.devicePixelRatio());

    auto *comments = child<QLabel>(&box, "Comments");
    QVERIFY(comments && comments->wordWrap());

    auto *memo = child<QPlainTextEdit>(&box, "Memo1");
    QVERIFY(memo);
    QVERIFY(memo->isReadOnly());
    QVERIFY(!memo->isEnabled());
    // The memo is disabled, so its background comes from the palette's Disabled group; a colour
    // set for the active group alone would not show.
    QCOMPARE(memo->palette().color(QPalette::Disabled, QPalette::Base), toQColor(clBtnFace));
    QCOMPARE(memo->document()->blockCount(), 1);

    auto *ok = child<QPushButton>(&box, "OKButton");
    QVERIFY(ok && ok->isDefault());

    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Up to the window frame, which is not known before the box is shown.
    const QPoint centre = box.screen()->availableGeometry().center();
    const QSize frame = box.frameGeometry().size() - box.geometry().size();
    // The allowance is the frame's full width and height plus 2 for rounding: a frame adding 2 by
    // 20 pixels allows a distance of 24, counted as horizontal plus vertical.
    QVERIFY2((box.frameGeometry().center() - centre).manhattanLength() <= frame.width() + frame.height() + 2,
             qPrintable(QStringLiteral("centre at %1,%2").arg(box.frameGeometry().center().x()).arg(
                 box.frameGeometry().center().y())));
}

void AboutStatsTest::aboutOkCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Esc") << "escape";
}

void AboutStatsTest::aboutOkCloses()
{
    QFETCH(QString, how);
    TAboutBox box;
    int result = -1;
    // exec() blocks, so the closing action is queued beforehand and runs inside its event loop.
    QTimer::singleShot(0, &box, [&] {
        if (how == "click")
            QTest::mouseClick(child<QPushButton>(&box, "OKButton"), Qt::LeftButton);
        else
            QTest::keyClick(&box, how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
    });
    // 99 is neither Accepted nor Rejected, so a stuck box fails the comparison below instead of
    // hanging the run. Both timers have the box as context and die with it.
    QTimer::singleShot(2000, &box, [&] { box.done(99); }); // a box that did not close
    result = box.exec();
    // Enter gives Accepted because OK is the default button; Esc goes past the button and rejects.
    QCOMPARE(result, how == "escape" ? int(QDialog::Rejected) : int(QDialog::Accepted));
    QVERIFY(!box.isVisible());
}

void AboutStatsTest::programPicture()
{
    const QImage image = programPixmap(QSize(65, 57)).toImage();
    QCOMPARE(image.size(), QSize(65, 57));
    // The corners stay clear; the cockroach's body is brown in the middle.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(64, 56)), 0);
    // A point near the middle, 28 of 65 across and 30 of 57 down. The order red over green over
    // blue is tested rather than an exact shade, so a small change of tone does not matter.
    const QColor body = image.pixelColor(28, 30);
    QCOMPARE(body.alpha(), 255);
    QVERIFY2(body.red() > body.green() && body.green() > body.blue(), qPrintable(body.name()));

    const QIcon icon = programIcon();
    QVERIFY(!icon.isNull());
    // Rendered from the SVG at whatever size is asked for.
    const QImage big = icon.pixmap(QSize(48, 48)).toImage();
    QCOMPARE(big.size(), QSize(48, 48));
    QCOMPARE(qAlpha(big.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(big.pixel(24, 26)), 255);
}

// --- statistics window -------------------------------------------------------------

void AboutStatsTest::statsPlayers_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts"); // name, cash, races, wins, losses, net
    for (bool server : {false, true}) {
        // Аня gains 20, loses 10 and gains 20: two wins, one loss, net +30.
        engineRow(server, "richest") << 0 << QStringList{"Аня", "1030", "3", "2", "1", "+30"};
        engineRow(server, "computer") << 1 << QStringList{"Computer", "1000", "1", "0", "1", "-7"};
        // Борис loses 10, gains 20 and loses 30, which makes -20. A row is found by its rank in
        // cash, not by name.
        engineRow(server, "poorest") << 2 << QStringList{"Борис", "980", "3", "1", "2", "-20"};
    }
}

void AboutStatsTest::statsPlayers()
{
    FETCH_ENGINE();
    QFETCH(int, row);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    StatsWindow form(makeFixture(dir, true, pg));
    form.load();
    auto *grid = child<QTableView>(&form, "PlayersGrid");
    QVERIFY(grid);
    QCOMPARE(grid->model()->rowCount(), 3);
    QCOMPARE(rowTexts(grid, row), texts);
}

void AboutStatsTest::statsColours_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("runner");
    QTest::addColumn<QStringList>("texts"); // name, wins, share
    for (bool server : {false, true}) {
        // The winners of the four races are 2, 0, 2 and 3, so red has 1 of 4, or 25,0 %. The
        // decimal comma is part of the expected text.
        engineRow(server, "red") << 0 << QStringList{"Красный", "1", "25,0 %"};
        engineRow(server, "yellow") << 1 << QStringList{"Желтый", "0", "0,0 %"};
        engineRow(server, "white") << 2 << QStringList{"Белый", "2", "50,0 %"};
        engineRow(server, "navy") << 3 << QStringList{"Синий", "1", "25,0 %"};
    }
}

void AboutStatsTest::statsColours()
{
    FETCH_ENGINE();
    QFETCH(int, runner);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    StatsWindow form(makeFixture(dir, true, pg));
    form.load();
    auto *grid = child<QTableWidget>(&form, "ColoursGrid");
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), kRunnerCount);
    QCOMPARE(rowTexts(grid, runner), texts);
    QCOMPARE(child<QLabel>(&form, "TotalLabel")->text(), QStringLiteral("Забегов: 4"));
}

void AboutStatsTest::statsChart()
{
    QTemporaryDir dir;
    StatsWindow form(makeFixture(dir));
    form.load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *chart = child<WinsChart>(&form, "Chart");
    QVERIFY(chart);
    const QImage image = chart->grab().toImage();
    const QRect red = chart->barRect(0), yellow = chart->barRect(1), white = chart->barRect(2),
                navy = chart->barRect(3);
    QVERIFY(yellow.isEmpty());
    QVERIFY(!white.isEmpty());
    // Heights in proportion to the wins: 1 : 2 : 1.
    QVERIFY(qAbs(red.height() * 2 - white.height()) <= 1);
    // Equal wins must give equal heights exactly; the pixel of slack above is for rounding when
    // one bar is doubled.
    QCOMPARE(navy.height(), red.height());
    QVERIFY(white.left() > red.left());
    const struct {
        QRect bar;
        TColor colour;
    } bars[] = {{red, clRed}, {white, clWhite}, {navy, clNavy}};
    for (const auto &b : bars)
        QCOMPARE(image.pixelColor(b.bar.center()), toQColor(b.colour));
    // No yellow anywhere: the yellow runner has not won.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == toQColor(clYellow))
                QFAIL(qPrintable(QStringLiteral("yellow at %1,%2").arg(x).arg(y)));
}

void AboutStatsTest::statsRaces()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    StatsWindow form(makeFixture(dir, true, pg));
    form.load();
    auto *grid = child<QTableWidget>(&form, "RacesGrid");
    QVERIFY(grid);
    // Newest first, so row 0 is the last of kRaces, three minutes after the first: 22:13:20
    // becomes 22:16:20.
    QCOMPARE(grid->rowCount(), 4);
    // TZ=UTC in this test's environment.
    QCOMPARE(rowTexts(grid, 0), (QStringList{"14.11.2023 22:16:20", "Синий", "226"}));
    QCOMPARE(rowTexts(grid, 1), (QStringList{"14.11.2023 22:15:20", "Белый", "231"}));
    QCOMPARE(rowTexts(grid, 2), (QStringList{"14.11.2023 22:14:20", "Красный", "228"}));
    QCOMPARE(rowTexts(grid, 3), (QStringList{"14.11.2023 22:13:20", "Белый", "230"}));
}

void AboutStatsTest::statsEmptyHistory()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    // Players without races: cash is still listed and the counts are 0. The share must come out as
    // 0,0 % although there are no races to divide by, and a net of 0 carries no sign.
    StatsWindow form(makeFixture(dir, false, pg));
    form.load();
    QCOMPARE(child<QTableWidget>(&form, "RacesGrid")->rowCount(), 0);
    QCOMPARE(rowTexts(child<QTableView>(&form, "PlayersGrid"), 0),
             (QStringList{"Аня", "1030", "0", "0", "0", "0"}));
    QCOMPARE(rowTexts(child<QTableWidget>(&form, "ColoursGrid"), 2), (QStringList{"Белый", "0", "0,0 %"}));
    QCOMPARE(child<QLabel>(&form, "TotalLabel")->text(), QStringLiteral("Забегов: 0"));
    QVERIFY(!child<QPushButton>(&form, "ReplayButton")->isEnabled());
    for (int runner = 0; runner < kRunnerCount; ++runner)
        QVERIFY(child<WinsChart>(&form, "Chart")->barRect(runner).isEmpty());
}

void AboutStatsTest::statsReloads()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    const DatabaseLocation path = makeFixture(dir, true, pg);
    StatsWindow form(path);
    form.load();
    // 600000 ms is ten minutes after the first race, so this one is the newest and must come out
    // on top at 22:23:20.
    addRace(path, {77, 1, 240, {{"Борис", "Желтый", " 10", 980, 1000}}}, kFirstStart + 600000);
    QCOMPARE(child<QTableWidget>(&form, "RacesGrid")->rowCount(), 4); // nothing read until opened again
    form.load();
    auto *races = child<QTableWidget>(&form, "RacesGrid");
    QCOMPARE(races->rowCount(), 5);
    QCOMPARE(rowTexts(races, 0), (QStringList{"14.11.2023 22:23:20", "Желтый", "240"}));
    // The new win of 20 offsets the former -20, so the net is 0 with two wins in four races. The
    // cash stays 980 because addRace() writes to the history and leaves the players as they are.
    QCOMPARE(rowTexts(child<QTableView>(&form, "PlayersGrid"), 2),
             (QStringList{"Борис", "980", "4", "2", "2", "0"}));
    QCOMPARE(child<QLabel>(&form, "TotalLabel")->text(), QStringLiteral("Забегов: 5"));
}

void AboutStatsTest::statsUnreadableFile()
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.db"));
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A file that exists but is not an SQLite database. The constructor accepts it; the error
    // comes from load().
    file.write(QByteArray(4096, 'x'));
    file.close();
    StatsWindow form(junk);
    QVERIFY_THROWS_EXCEPTION(SqliteError, form.load());
    // A missing file is an error too, and the attempt must not leave an empty database behind, as
    // opening with SQLite's create flag could.
    QVERIFY_THROWS_EXCEPTION(SqliteError, StatsWindow(dir.filePath(QStringLiteral("missing.db"))).load());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing.db"))));
}

void AboutStatsTest::standingsPaged()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    const std::vector<PlayerRecord> players = manyPlayers(300);
    const DatabaseLocation path = makePlayers(dir, players, pg);
    const QStringList names = standingNames(players);
    // Totals of a player in the last place and one in the middle, both pages far from the first.
    addRace(path, {5, 2, 230, {{"P250", "Белый", " 10", 900, 920}, {"P150", "Красный", " 10", 900, 890}}},
            kFirstStart);
    // The lowest cash is 900, held by P000, P050 and so on up to P250, the last of them in table
    // order.
    QCOMPARE(names.last(), QStringLiteral("P250")); // the lowest cash, last of its ties
    StatsWindow form(path);
    form.load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *grid = child<QTableView>(&form, "PlayersGrid");
    QVERIFY(grid);
    QCOMPARE(grid->model()->rowCount(), 300);
    QCOMPARE(grid->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Поражений"));
    // Far down first, as the scroll bar dragged to its end reads it, then every row.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QCOMPARE(rowTexts(grid, 299), (QStringList{"P250", "900", "1", "1", "0", "+20"}));
    // Six players with 900 fill rows 294 to 299, so P150, the fourth of them, is in row 297. Its
    // loss of 10 must be in its own row and not in a neighbour's.
    const int p150 = int(names.indexOf(QStringLiteral("P150")));
    QCOMPARE(rowTexts(grid, p150), (QStringList{"P150", "900", "1", "0", "1", "-10"}));
    QStringList shown;
    for (int row = 0; row < 300; ++row)
        shown << cellText(grid, row, 0);
    QCOMPARE(shown, names);
    QCOMPARE(cellText(grid, 0, 1), QStringLiteral("949"));
    // Row 0 is P027, who has no bets, so the four figures after name and cash are 0.
    QCOMPARE(rowTexts(grid, 0).mid(2), (QStringList{"0", "0", "0", "0"}));
}

void AboutStatsTest::standingsAfterOtherCopysRace()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    std::vector<PlayerRecord> players = manyPlayers(300);
    const DatabaseLocation path = makePlayers(dir, players, pg);
    StatsWindow form(path);
    form.load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *grid = child<QTableView>(&form, "PlayersGrid");
    QCOMPARE(cellText(grid, 0, 0), QStringLiteral("P027"));
    // Another copy of the game: the last player wins into first place, and
    // one in the middle is deleted.
    {
        auto db = openHistory(path);
        // Both changes are committed together, so the window can see the standings before or after
        // them but not halfway.
        Transaction tx(*db);
        db->exec("UPDATE players SET Cash = " + std::to_string(moneyFromUnits(2000)) + " WHERE Name = 'P250'");
        db->exec("DELETE FROM players WHERE Name = 'P100'");
        tx.commit();
    }
    addRace(path, {9, 1, 240, {{"P250", "Желтый", "1100", 900, 2000}}}, kFirstStart);
    // Done before the erase: removing index 100 moves P250 from index 250 to 249.
    players[250].cash = moneyFromUnits(2000);
    players.erase(players.begin() + 100);
    const QStringList now = standingNames(players);
    // The rows counted stay; each page read from now on is the standings as
    // they are now, and the row past their end reads blank.
    QCOMPARE(grid->model()->rowCount(), 300);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    // 299 players are left, so the last one is in row 298 and row 299, still counted, has nobody
    // to show. P250 and P100 have left the group with 900, which makes P200 the last name.
    QCOMPARE(cellText(grid, 298, 0), now.last());
    QCOMPARE(cellText(grid, 299, 0), QStringLiteral("<none>"));
    QStringList shown;
    // The body sees rows 298 down to 0, and prepend() puts the names back in ascending order.
    // Going upwards asks for the pages in reverse.
    for (int row = 299; row-- > 0;)
        shown.prepend(cellText(grid, row, 0));
    QCOMPARE(shown, now);
    QCOMPARE(rowTexts(grid, 0), (QStringList{"P250", "2000", "1", "1", "0", "+1100"}));
    // Opened again, the window counts again.
    form.load();
    QCOMPARE(grid->model()->rowCount(), 299);
    QCOMPARE(cellText(grid, 298, 0), now.last());
}

void AboutStatsTest::replayChosenRace_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("newest, button") << 0 << false;
    // Row 1 is the third fixture race, whose seed is above the largest signed 64-bit number. It
    // would come back changed if storing or reading it lost the top bit.
    QTest::newRow("seed with top bit, button") << 1 << false;
    QTest::newRow("oldest, double click") << 3 << true;
}

void AboutStatsTest::replayChosenRace()
{
    QFETCH(int, row);
    QFETCH(bool, doubleClick);
    QTemporaryDir dir;
    StatsWindow form(makeFixture(dir));
    std::optional<Replay> asked;
    // Starts as true, so the last check fails unless the handler ran and saw the window hidden.
    bool visibleWhenAsked = true;
    connect(&form, &StatsWindow::replayRequested, this, [&](std::uint64_t seed, int ticks, int winner) {
        asked = Replay{seed, ticks, winner};
        visibleWhenAsked = form.isVisible();
    });
    // Runs inside showModal(), which has to have filled the grid by then, as nothing here calls
    // load().
    QTimer::singleShot(0, &form, [&] {
        auto *grid = child<QTableWidget>(&form, "RacesGrid");
        grid->selectRow(row);
        if (doubleClick) {
            QWidget *viewport = grid->viewport();
            // The row has to be in view first, or its rectangle could lie outside the viewport and
            // the click would miss.
            grid->scrollToItem(grid->item(row, 1));
            const QPoint at = grid->visualItemRect(grid->item(row, 1)).center();
            // A widget's double click comes after the press of its first click.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        } else {
            QTest::mouseClick(child<QPushButton>(&form, "ReplayButton"), Qt::LeftButton);
        }
    });
    QTimer::singleShot(2000, &form, [&] { form.done(99); });
    QCOMPARE(form.showModal(), int(QDialog::Accepted));
    QVERIFY(asked);
    // The grid is newest first and kRaces oldest first: row 1 is index 4 - 1 - 1 = 2.
    const FixtureRace &race = kRaces[kRaces.size() - 1 - std::size_t(row)];
    QCOMPARE(asked->seed, race.seed);
    QCOMPARE(asked->ticks, race.ticks);
    QCOMPARE(asked->winner, race.winner);
    QVERIFY(!visibleWhenAsked);
}

void AboutStatsTest::replayNeedsChoice()
{
    QTemporaryDir dir;
    StatsWindow form(makeFixture(dir));
    int asked = 0;
    connect(&form, &StatsWindow::replayRequested, this, [&] { ++asked; });
    form.load();
    form.show();
    auto *button = child<QPushButton>(&form, "ReplayButton");
    QVERIFY(!button->isEnabled());
    // Called directly, past the disabled button: without a chosen row it must neither ask for a
    // replay nor close the window.
    form.replaySelectedRace();
    QCOMPARE(asked, 0);
    QVERIFY(form.isVisible());
    child<QTableWidget>(&form, "RacesGrid")->selectRow(2);
    QVERIFY(button->isEnabled());
    // Loading again drops the choice: the rows may be other races now.
    form.load();
    QVERIFY(!button->isEnabled());
}

QTEST_MAIN(AboutStatsTest)
#include "about_stats_test.moc"
