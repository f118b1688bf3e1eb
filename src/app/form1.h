#pragma once
// The main window: the track with the race above, the two player rows below.
//
// A race, handler by handler:
//   Button2Click   new random source from a fresh seed; a "Computer" player 1
//                  draws its stake; both stakes must be numbers; stakes,
//                  colour boxes, "Старт" and "Новая" locked; FormPaint;
//                  StartTime; runners on the start line; Timer1 on.
//   Timer1Timer    stopwatch; redrawLanes; obr for runners 0..3.
//   obr            erase the marker, step the runner (race/rules.h), draw it;
//                  the first to pass 628 runs the finish.
//   finish         Timer1 off; the winner's box; settle player 1 then 2,
//                  each bet written with its cash and the race with the
//                  first settlement stored; each row's change shown beside
//                  its cash; unlock what the start locked. A replay (from the
//                  statistics window) runs the same road from a stored seed
//                  and ends at the box.

#include "core/random.h"
#include "db/table.h"
#include "race/rules.h"
#include "widgets/pacedtimer.h"

#include <QMainWindow>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class TForm1;
}
class ClientArea;
class SqliteDb;
class TAboutBox;
class TForm2;
class TForm3;
class TForm4;
class Tpsw;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDBEdit;
class StakeEdit;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    using RandomFactory = std::function<std::unique_ptr<RandomSource>(std::uint64_t seed)>;

    // Opens both player cursors on fileName; throws when the table cannot be opened.
    explicit TForm1(const QString &fileName = QStringLiteral("table.db"), QWidget *parent = nullptr);
    ~TForm1() override;

    // The windows the menu and the buttons open; all created at start-up as
    // this window's children, which it owns and deletes before its cursors.
    struct Dialogs {
        TAboutBox *AboutBox = nullptr;
        Tpsw *psw = nullptr;
        TForm2 *Form2 = nullptr;
        TForm3 *Form3 = nullptr;
        TForm4 *Form4 = nullptr;
    };
    void setDialogs(const Dialogs &dialogs) { m_dialogs = dialogs; }

    // The source of each race's random numbers; Pcg32 unless a test scripts it.
    void setRandomFactory(RandomFactory factory) { m_randomFactory = std::move(factory); }
    // Where each race's seed comes from; the clock unless a test gives one.
    using SeedSource = std::function<std::uint64_t()>;
    void setSeedSource(SeedSource source) { m_seedSource = std::move(source); }

    // Runs the race of `seed` again on the track, tick for tick; it moves no
    // money and records nothing. Refused while a race that counts runs.
    void replay(std::uint64_t seed);

    TTable Table1;
    TTable Table2;
    TDataSource DataSource1;
    TDataSource DataSource2;
    PacedTimer Timer1;

    const Race &race() const { return m_race; }
    ClientArea *clientArea() const;
    StakeEdit *maskEdit(int player) const;
    QComboBox *colourBox(int player) const;
    TDBEdit *nameEdit(int player) const;
    TDBEdit *cashEdit(int player) const;
    QLineEdit *stopwatch() const;
    QPushButton *startButton() const;
    // The signed change of the last settlement shown inside the cash box.
    QLabel *changeLabel(int player) const;

public slots:
    void Button2Click();
    void Timer1Timer();
    void FormPaint();
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();
    void Button1Click();
    void Button3Click();
    void dbcb1Click();
    void dbcb2Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCloseQuery(bool &CanClose);
    void obr(TRunner &runner);
    void Ris(int x, int y, TColor colour);
    void runRace(std::uint64_t seed, std::unique_ptr<RandomSource> random);
    void finish(int winner);
    void settleBoth(int winner);
    // Locks the stakes, the colour boxes, "Старт" and (unless replaying) "Новая".
    void lockBets(bool locked);
    bool realRaceRunning() const;

    // Re-reads both player cursors after a dialog changed the table.
    void rereadPlayers();
    // Shows beside player's cash what the last race did to it, signed and in
    // green or red; nothing for nullopt.
    void showChange(int player, std::optional<Money> change);

    std::unique_ptr<Ui::TForm1> ui;
    Dialogs m_dialogs;
    RandomFactory m_randomFactory;
    SeedSource m_seedSource;
    std::unique_ptr<RandomSource> m_random;
    std::unique_ptr<SqliteDb> m_history;
    std::uint64_t m_seed = 0;
    std::int64_t m_startedAt = 0; // Unix ms, for the race history
    bool m_replaying = false;
    bool m_racing = false; // from the start to the end of the finish
    Race m_race;
    std::vector<QRect> m_erased; // squares erased in the last tick
    QLabel *m_change[2] = {};
    double StartTime = 0;
};
