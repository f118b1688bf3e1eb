/*
 * Shows the race history in a dialog: wins by colour as a chart and a grid, the recent races, and
 * the players' standings. load() reads from a fresh connection and then hands the results to the
 * show methods, while the standings are fetched page by page as the grid asks for rows. For that
 * the model keeps a pointer to the connection, which the window must keep open in m_db. Choosing a
 * race to replay closes the dialog and passes the race on by a signal.
 */
#include "app/stats.h"

#include "ui_stats.h"

#include "core/money.h"
#include "db/connection.h"
#include "race/rules.h"
#include "widgets/colors.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kChartHeight = 120;
constexpr int kBarWidth = 36;
constexpr int kPlayerRowsShown = 8; // more scroll

// The number can come from a stored race, so one out of range gives "?" instead of reading past
// kRunners.
QString runnerName(int runner)
{
    if (runner < 0 || runner >= kRunnerCount)
        return QStringLiteral("?");
    return QString::fromUtf8(winnerName(kRunners[std::size_t(runner)].color));
}

QString moneyText(Money m) { return QString::fromStdString(moneyToText(m)); }

// A gain reads "+20", a loss "-10", nothing at all "0".
QString netText(Money m) { return m > 0 ? QStringLiteral("+") + moneyText(m) : moneyText(m); }

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

QTableWidgetItem *number(const QString &text) { return cell(text, Qt::AlignRight | Qt::AlignVCenter); }

// Columns as wide as their texts and a little air; `stretch` takes the rest
// (-1: none, and the grid is as wide as its columns).
void fitColumns(QTableView *grid, int stretch)
{
    constexpr int kPadding = 12;
    int width = 2 * grid->frameWidth();
    for (int column = 0; column < grid->model()->columnCount(); ++column) {
        if (column == stretch)
            continue;
        // Measures the column afresh before padding it, so the padding does not add up when the
        // window is loaded again.
        grid->resizeColumnToContents(column);
        grid->setColumnWidth(column, grid->columnWidth(column) + kPadding);
        width += grid->columnWidth(column);
    }
    if (stretch < 0)
        grid->setFixedWidth(width);
}

// A grid as tall as its rows, up to maxRows; beyond that it scrolls.
void fitHeight(QTableView *grid, int maxRows)
{
    // An empty grid keeps the height of one row. With maxRows 8, 0 rows give 1, 5 give 5 and 20
    // give 8.
    const int rows = std::max(1, std::min(grid->model()->rowCount(), maxRows));
    grid->setFixedHeight(grid->horizontalHeader()->height() + 2 * grid->frameWidth()
                         + rows * grid->verticalHeader()->defaultSectionSize());
}

} // namespace

// --- WinsChart ----------------------------------------------------------------

WinsChart::WinsChart(QWidget *parent) : QWidget(parent) { setMinimumHeight(kChartHeight); }

void WinsChart::setWins(const ColourWins &wins)
{
    m_wins = wins;
    update();
}

QSize WinsChart::sizeHint() const { return {kRunnerCount * (kBarWidth + 16) + 16, kChartHeight}; }

QSize WinsChart::minimumSizeHint() const { return sizeHint(); }

// Scales the bars so that the highest count fills the room, rounding to the nearest pixel. With a
// height of 120 and a font 16 high, room is 120 - 20 - 1 = 99; for a top of 4, a count of 4 gives
// 99 and a count of 1 gives (99 + 2) / 4 = 25. A count that would round to 0 still gets one pixel.
// No wins give an empty rectangle, which also avoids dividing by zero.
QRect WinsChart::barRect(int runner) const
{
    const long long top = *std::max_element(m_wins.wins.begin(), m_wins.wins.end());
    const long long count = m_wins.wins[std::size_t(runner)];
    if (top == 0 || count == 0)
        return {};
    // Room at the top for the count above the tallest bar.
    const int textRoom = fontMetrics().height() + 4;
    const int room = height() - textRoom - 1;
    const int barHeight = std::max(1, int((room * count + top / 2) / top));
    const int slot = width() / kRunnerCount;
    const int left = runner * slot + (slot - kBarWidth) / 2;
    return {left, height() - 1 - barHeight, kBarWidth, barHeight};
}

void WinsChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(clGreen));
    painter.setFont(font());
    const int slot = width() / kRunnerCount;
    for (int runner = 0; runner < kRunnerCount; ++runner) {
        const QRect bar = barRect(runner);
        if (!bar.isEmpty()) {
            // The outline of the track, so a white or yellow bar keeps its edge.
            painter.setPen(toQColor(clOutline));
            painter.setBrush(toQColor(kRunners[std::size_t(runner)].color));
            // With an outline one pixel wide, drawRect covers one pixel more than the rectangle's
            // width and height, hence the -1 on both.
            painter.drawRect(bar.adjusted(0, 0, -1, -1));
        }
        // A runner without wins has no bar, so its 0 stands at the bottom edge, where the bar
        // would have started.
        const int textBottom = bar.isEmpty() ? height() - 2 : bar.top() - 2;
        const QRect textBox(runner * slot, textBottom - fontMetrics().height(), slot, fontMetrics().height());
        painter.setPen(Qt::white);
        painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignBottom,
                         QString::number(m_wins.wins[std::size_t(runner)]));
    }
}

// --- StandingsModel ------------------------------------------------------------

StandingsModel::StandingsModel(QObject *parent) : QAbstractTableModel(parent) {}

// Both queries run before beginResetModel, so if one throws, the model still shows what it had.
// The connection is kept by address and must outlive the model's use of it, until the next reset.
void StandingsModel::reset(Connection &db)
{
    const int rows = playerCount(db);
    std::vector<PlayerStats> page = playerStandings(db, 0, kPageRows);
    beginResetModel();
    m_db = &db;
    m_rows = rows;
    m_first = 0;
    m_page = std::move(page);
    endResetModel();
}

// A valid parent is a cell, and cells of a table have no children, so the answer there is 0.
int StandingsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }

int StandingsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 6; }

// Gives the player of a row, reading another page when the row is outside the one held; this
// changes the cached page although the method is const. The pointer is good only until the next
// page read or reset. Null means the row could not be had.
const PlayerStats *StandingsModel::rowAt(int row) const
{
    if (row < m_first || row >= m_first + int(m_page.size())) {
        // The page around the row, so a screen scrolled either way stays in it.
        m_first = std::max(0, row - kPageRows / 2);
        // The view asks for data while it paints, and an exception must not travel through Qt's
        // event handling.
        try {
            m_page = m_db ? playerStandings(*m_db, m_first, kPageRows) : std::vector<PlayerStats>{};
        } catch (const std::exception &) {
            // Shown blank; the next page read tries again.
            m_page.clear();
        }
    }
    if (row < m_first || row >= m_first + int(m_page.size()))
        return nullptr;
    return &m_page[std::size_t(row - m_first)];
}

QVariant StandingsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // Answered before rowAt, so asking for an alignment does not cause a page read.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(index.column() == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                                       : Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const PlayerStats *p = rowAt(index.row());
    if (!p)
        return {};
    switch (index.column()) {
    case 0: return QString::fromStdString(p->name);
    case 1: return moneyText(p->cash);
    case 2: return QString::number(p->races);
    case 3: return QString::number(p->wins);
    case 4: return QString::number(p->losses);
    case 5: return netText(p->net);
    default: return {};
    }
}

// The 6 here, the titles, columnCount and the cases in data() must agree when a column is added.
QVariant StandingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const kTitles[] = {"Имя", "Остаток", "Забегов", "Побед", "Поражений", "Итог"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
        return QString::fromUtf8(kTitles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// --- StatsWindow ----------------------------------------------------------------

StatsWindow::StatsWindow(DatabaseLocation location, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::StatsWindow>()), m_location(std::move(location)),
      m_standings(new StandingsModel(this))
{
    ui->setupUi(this);
    ui->PlayersGrid->setModel(m_standings);
    ui->ColoursGrid->setRowCount(kRunnerCount);
    for (QTableView *grid : {static_cast<QTableView *>(ui->PlayersGrid), static_cast<QTableView *>(ui->ColoursGrid),
                             static_cast<QTableView *>(ui->RacesGrid)}) {
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
        grid->horizontalHeader()->setStretchLastSection(false);
    }
    // The figures' columns are measured on a screenful of players, not all.
    ui->PlayersGrid->horizontalHeader()->setResizeContentsPrecision(kPlayerRowsShown);
    // The names and the winners take what the figures leave.
    ui->PlayersGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->RacesGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Fills the colours' grid and the chart with zeros, so both have contents before the first
    // load.
    showColours(ColourWins{});
}

StatsWindow::~StatsWindow() = default;

void StatsWindow::load()
{
    auto db = openHistory(m_location);
    // Read everything before touching the window, so a failure leaves it as it was.
    const ColourWins wins = winsByColour(*db);
    std::vector<RaceRecord> races = recentRaces(*db, kRecentRaces);
    // The last read, because it is the one that changes something shown. It also has to come
    // before m_db is replaced: assigning m_db closes the previous connection, and by then the
    // model must already point to the new one.
    m_standings->reset(*db);

    m_db = std::move(db);
    m_races = std::move(races);
    showPlayers();
    showColours(wins);
    showRaces();
}

// If load() throws, exec() is not reached and the dialog does not open; the caller gets the
// exception.
int StatsWindow::showModal()
{
    load();
    return exec();
}

void StatsWindow::showPlayers()
{
    QTableView *grid = ui->PlayersGrid;
    grid->scrollToTop();
    fitColumns(grid, 0);
    fitHeight(grid, kPlayerRowsShown);
}

void StatsWindow::showColours(const ColourWins &wins)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QTableWidget *grid = ui->ColoursGrid;
    // The grid owns its items and deletes the old one when setItem replaces it, so this may run
    // again for each load.
    for (int runner = 0; runner < kRunnerCount; ++runner) {
        grid->setItem(runner, 0, cell(runnerName(runner)));
        grid->setItem(runner, 1, number(QString::number(wins.wins[std::size_t(runner)])));
        // share() is a fraction, and the Russian locale writes a decimal comma: 0.25 reads "25,0
        // %".
        grid->setItem(runner, 2, number(russian.toString(wins.share(runner) * 100.0, 'f', 1) + QStringLiteral(" %")));
    }
    fitColumns(grid, -1);
    fitHeight(grid, kRunnerCount);
    ui->Chart->setWins(wins);
    ui->TotalLabel->setText(QStringLiteral("Забегов: %1").arg(wins.total()));
}

void StatsWindow::showRaces()
{
    QTableWidget *grid = ui->RacesGrid;
    // Drops the selection before the rows are refilled, or it could end up on a different race
    // than the one chosen.
    grid->clearSelection();
    grid->setRowCount(int(m_races.size()));
    for (int row = 0; row < int(m_races.size()); ++row) {
        const RaceRecord &r = m_races[std::size_t(row)];
        const QString when =
            QDateTime::fromMSecsSinceEpoch(r.startedAt).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        grid->setItem(row, 0, cell(when));
        grid->setItem(row, 1, cell(runnerName(r.winner)));
        grid->setItem(row, 2, number(QString::number(r.ticks)));
    }
    fitColumns(grid, 1);
    updateReplayButton();
}

void StatsWindow::updateReplayButton()
{
    // A grid can keep a current row after its selection is cleared, so the row alone does not show
    // that a race is chosen.
    const int row = ui->RacesGrid->currentRow();
    ui->ReplayButton->setEnabled(ui->RacesGrid->selectionModel()->hasSelection() && row >= 0
                                 && row < int(m_races.size()));
}

// Repeats the button's test, so a call without a selected race does nothing. The record is copied
// first, so the signal's values do not depend on m_races once the dialog closes. accept() comes
// before the signal, so directly connected receivers run with the dialog already hidden.
void StatsWindow::replaySelectedRace()
{
    const int row = ui->RacesGrid->currentRow();
    if (!ui->RacesGrid->selectionModel()->hasSelection() || row < 0 || row >= int(m_races.size()))
        return;
    const RaceRecord race = m_races[std::size_t(row)];
    accept();
    emit replayRequested(race.seed, race.ticks, race.winner);
}
