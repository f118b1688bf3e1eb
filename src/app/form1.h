#pragma once
// The main window: the track with the race above, the two player rows below.
// The race itself runs in the race engine (race/engine.h, where its road is
// told); the handlers draw what it reports, lock and unlock the controls and
// show the boxes:
//   Button2Click   the engine starts a race from the two seats (player 1 on
//                  Table1, MaskEdit1 and cb1; player 2 on Table2, MaskEdit2
//                  and cb2).
//   started        stakes, colour boxes, "Старт" and "Новая" locked; the
//                  changes shown in the captions cleared; FormPaint;
//                  Timer1 on.
//   Timer1Timer    the engine's tick: the stopwatch and redrawLanes (in the
//                  squares the last tick drew), then obr for runners 0..3:
//                  erase the marker, draw it anew; one update of the
//                  squares changed.
//   finish         Timer1 off; the winner's box (a replay's says so).
//   waiting        a seat's settlement waits for another copy (pause): the
//                  window repaints under a wait cursor, user input is
//                  dropped and a close is put off until the settlement ends.
//   settled        both rows re-read; each row's change shown for a few
//                  seconds in place of its caption; a seat that failed
//                  showed its error box, the one box for it (its row is
//                  re-read without a second).
//   ended          unlock what the start locked; the focus back where it
//                  was at the start.

#include "db/table.h"
#include "players/seat.h"
#include "race/engine.h"
#include "widgets/pacedtimer.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class TForm1;
}
class ClientArea;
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
    using RandomFactory = RaceEngine::RandomFactory;

    // Opens both player cursors on the location; throws when the table cannot be opened.
    explicit TForm1(const DatabaseLocation &location = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // The windows the menu and the buttons open; all created at start-up as
    // this window's children. Each is handed the cursor or seat it works on
    // for the one call, so none holds on to this window's members.
    struct Dialogs {
        TAboutBox *AboutBox = nullptr;
        Tpsw *psw = nullptr;
        TForm2 *Form2 = nullptr;
        TForm3 *Form3 = nullptr;
        TForm4 *Form4 = nullptr;
    };
    void setDialogs(const Dialogs &dialogs) { m_dialogs = dialogs; }

    // The source of each race's random numbers; Pcg32 unless a test scripts it.
    void setRandomFactory(RandomFactory factory) { m_engine.setRandomFactory(std::move(factory)); }
    // Where each race's seed comes from; the clock unless a test gives one.
    using SeedSource = RaceEngine::SeedSource;
    void setSeedSource(SeedSource source) { m_engine.setSeedSource(std::move(source)); }

    // Runs the race of `seed` again on the track, tick for tick; it moves no
    // money and records nothing. Refused while a race that counts runs.
    void replay(std::uint64_t seed);

    const Race &race() const { return m_engine.race(); }
    ClientArea *clientArea() const;
    StakeEdit *maskEdit(int player) const;
    QComboBox *colourBox(int player) const;
    TDBEdit *nameEdit(int player) const;
    TDBEdit *cashEdit(int player) const;
    QLineEdit *stopwatch() const;
    QPushButton *startButton() const;
    // The signed change of the last settlement, shown for kChangeShownMs in
    // place of the row's caption ("Игрок №1").
    QLabel *changeLabel(int player) const;
    static constexpr int kChangeShownMs = 5000;
    // Who may play in each row; a locked row says so in seatNote().
    const PlayerSeat &seat(int player) const { return player == 1 ? m_seat1 : m_seat2; }
    QLabel *seatNote() const;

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
    // The tests and benchmarks that drive a race by hand or look behind the
    // rows reach the cursors and the timer through it (tests/common/form1probe.h).
    friend struct Form1Probe;

    void FormCloseQuery(bool &CanClose);
    // The engine's signals.
    void started();
    void showTick(double elapsed);
    void obr(const TRunner &runner, const StepResult &step);
    void Ris(int x, int y, TColor colour);
    void finish(int winner);
    void settled(const RaceEngine::Changes &changes);
    // Locks the stakes, the colour boxes, "Старт" and (unless replaying) "Новая".
    void lockBets(bool locked);
    // Unlocks them, and gives the focus back to where it was at the start.
    void unlockBets();
    // A locked row's stake, colour and name cannot be changed, and the note
    // between the rows says why; the rest as lockBets left them.
    void showSeats();
    // The seat's refusal naming its row ("" when it may play).
    std::string seatRefusal(int player) const;
    // The engine's pause while a settlement waits: runs the window's events for `ms`.
    void waitDuringSettlement(std::chrono::milliseconds ms);
    void settlementEnded();

    // Re-reads both player cursors after a dialog changed the table.
    void rereadPlayers();
    // Shows in place of player's caption what the last race did to the
    // player's cash, signed and in green or red; the caption for nullopt.
    void showChange(int player, std::optional<Money> change);
    QLabel *caption(int player) const;

    // Declared before all that uses them, so they go last.
    TTable Table1;
    TTable Table2;
    TDataSource DataSource1;
    TDataSource DataSource2;
    PacedTimer Timer1;

    std::unique_ptr<Ui::TForm1> ui;
    PlayerSeat m_seat1{Table1};
    PlayerSeat m_seat2{Table2};
    bool m_betsLocked = false;
    Dialogs m_dialogs;
    RaceEngine m_engine;
    std::vector<QRect> m_damaged; // squares drawn or erased since the last lane redraw
    std::vector<QRect> m_changed; // what the running tick changed on the canvas
    bool m_wholeLaneRedraw = true; // the track was painted: the next lane redraw is whole
    long long m_stopwatchSecond = -1; // the second the stopwatch last showed in this race
    QLabel *m_change[2] = {};
    long long m_changeOwner[2] = {};  // the record whose change is shown
    QTimer m_changeTimer;             // puts the captions back
    QPointer<QWidget> m_focusAtStart;   // the focus when the race started
    QPointer<QWidget> m_focusAfterLock; // where locking the bets moved it
    std::unique_ptr<QObject> m_waiting; // while a settlement waits: the wait cursor, input dropped
    bool m_closeAfterSettlement = false;
};
