#pragma once
// The main window: the track with the race above, the two player rows below.
//
// A race, handler by handler:
//   Button2Click   new random source from a fresh seed; a "Computer" player 1
//                  draws its stake; both stakes must be numbers; stakes and
//                  colour boxes locked; FormPaint; StartTime; runners on the
//                  start line; Timer1 on.
//   Timer1Timer    stopwatch; redrawLanes; obr for runners 0..3.
//   obr            erase the marker, step the runner (race/rules.h), draw it;
//                  the first to pass 628 runs the finish.
//   finish         Timer1 off; the winner's box; settle player 1 then 2;
//                  unlock stakes and colour boxes.

#include "core/random.h"
#include "db/table.h"
#include "race/rules.h"
#include "ui/pacedtimer.h"

#include <QMainWindow>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TForm1;
}
class ClientArea;
class QComboBox;
class QLineEdit;
class QPushButton;
class TDBEdit;
class TMaskEdit;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    using RandomFactory = std::function<std::unique_ptr<RandomSource>(std::uint64_t seed)>;

    // Opens both player cursors on fileName; throws when the table cannot be opened.
    explicit TForm1(const QString &fileName = QStringLiteral("table.db"), QWidget *parent = nullptr);
    ~TForm1() override;

    // The source of each race's random numbers; Pcg32 unless a test scripts it.
    void setRandomFactory(RandomFactory factory) { m_randomFactory = std::move(factory); }

    TTable Table1;
    TTable Table2;
    TDataSource DataSource1;
    TDataSource DataSource2;
    TTimer Timer1;

    const Race &race() const { return m_race; }
    ClientArea *clientArea() const;
    TMaskEdit *maskEdit(int player) const;
    QComboBox *colourBox(int player) const;
    TDBEdit *nameEdit(int player) const;
    TDBEdit *cashEdit(int player) const;
    QLineEdit *stopwatch() const;
    QPushButton *startButton() const;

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCloseQuery(bool &CanClose);
    void obr(TRunner &runner);
    void Ris(int x, int y, TColor colour);
    void finish(int winner);
    void settleBoth(TColor winner);
    void lockBets(bool locked);

    std::unique_ptr<Ui::TForm1> ui;
    RandomFactory m_randomFactory;
    std::unique_ptr<RandomSource> m_random;
    std::uint64_t m_seed = 0;
    Race m_race;
    std::vector<QRect> m_erased; // squares erased in the last tick
    double StartTime = 0;
};
