#pragma once
// The statistics window: the players ranked by cash with their results, the
// wins by colour (figures and a bar chart), and the recent races, any of
// which can be replayed on the main window's track.

#include "race/history.h"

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
    void showPlayers(const std::vector<PlayerStats> &players);
    void showColours(const ColourWins &wins);
    void showRaces();

    std::unique_ptr<Ui::StatsWindow> ui;
    DatabaseLocation m_location;
    std::vector<RaceRecord> m_races;
};
