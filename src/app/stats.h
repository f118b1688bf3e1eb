#pragma once
// The statistics window: the players ranked by cash with their results, the
// wins by colour (figures and a bar chart), and the recent races, any of
// which can be replayed on the main window's track.

#include "race/history.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class StatsWindow;
}

// Four bars, one per runner in stepping order, in the runners' colours on
// the field's green; the highest count fills the height.
class WinsChart : public QWidget {
    Q_OBJECT
public:
    explicit WinsChart(QWidget *parent = nullptr);

    void setWins(const ColourWins &wins);
    const ColourWins &wins() const { return m_wins; }
    // Where the bar of `runner` is painted (empty for no wins).
    // Precondition: 0 <= runner < kRunnerCount.
    QRect barRect(int runner) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColourWins m_wins;
};

// The players' standings as the window shows them: as many rows as there
// were players when counted, each read with a page of its neighbours when
// first shown, so the cost follows the screen, not the number of players.
// A row read after another copy of the game changed the players is the
// standings as they are then; one past their end is blank.
class StandingsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 64;

    explicit StandingsModel(QObject *parent = nullptr);

    // Counts the players on db and reads the first page, forgetting the
    // rows read before; throws when either fails, leaving the model as it
    // was. db must outlive the model's use of it (until the next reset).
    void reset(Connection &db);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const PlayerStats *rowAt(int row) const;

    Connection *m_db = nullptr;
    int m_rows = 0;
    mutable int m_first = 0;
    mutable std::vector<PlayerStats> m_page;
};

class StatsWindow : public QDialog {
    Q_OBJECT
public:
    // How many of the latest races the list shows.
    static constexpr int kRecentRaces = 100;

    explicit StatsWindow(DatabaseLocation location = {}, QWidget *parent = nullptr);
    ~StatsWindow() override;

    // Re-reads the history from the file into the window. Throws
    // (SqliteError, EDatabaseError) when the file cannot be read.
    void load();
    // load(), then the window modally; returns exec()'s result. Throws from
    // load() before anything is shown.
    int showModal();

    // The races the list shows, newest first, as last loaded.
    const std::vector<RaceRecord> &races() const { return m_races; }

signals:
    // The chosen race, to run again tick for tick; the window has closed.
    void replayRequested(std::uint64_t seed, int ticks, int winner);

public slots:
    void replaySelectedRace();

private slots:
    void updateReplayButton();

private:
    void showPlayers();
    void showColours(const ColourWins &wins);
    void showRaces();

    std::unique_ptr<Ui::StatsWindow> ui;
    DatabaseLocation m_location;
    // The history as last loaded, which the standings read from as they are shown.
    std::unique_ptr<Connection> m_db;
    StandingsModel *m_standings;
    std::vector<RaceRecord> m_races;
};
