#include "app/form1.h"

#include "ui_form1.h"

#include "core/errors.h"
#include "core/text.h"
#include "race/settlement.h"
#include "race/track.h"
#include "ui/guard.h"
#include "ui/messages.h"

#include <QCloseEvent>
#include <QScreen>

#include <utility>

namespace {
constexpr std::uint64_t kStakeStream = 0x5354414B45ULL;

QRect markerRect(int x, int y)
{
    return QRect(x - kMarkerHalfSide, y - kMarkerHalfSide, 2 * kMarkerHalfSide + 1, 2 * kMarkerHalfSide + 1);
}
}

TForm1::TForm1(const QString &fileName, QWidget *parent)
    : QMainWindow(parent), Table1("Table1", fileName.toStdString()), Table2("Table2", fileName.toStdString()),
      DataSource1(&Table1), DataSource2(&Table2), ui(std::make_unique<Ui::TForm1>()),
      m_randomFactory([](std::uint64_t seed) { return std::make_unique<Pcg32>(seed); })
{
    ui->setupUi(this);
    Timer1.setInterval(kTimerIntervalMs);
    Timer1.setEnabled(false);
    connect(&Timer1, &TTimer::timer, this, &TForm1::Timer1Timer);

    Table1.Open();
    Table2.Open();
    ui->DBEdit3->setDataSource(&DataSource1);
    ui->DBEdit1->setDataSource(&DataSource1);
    ui->DBEdit4->setDataSource(&DataSource2);
    ui->DBEdit2->setDataSource(&DataSource2);

    // The client area holds the track and both rows; centre the window.
    resize(ui->ClientArea1->minimumSize().width(),
           ui->ClientArea1->minimumSize().height() + ui->MainMenu1->sizeHint().height());
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TForm1::~TForm1() = default;

ClientArea *TForm1::clientArea() const { return ui->ClientArea1; }
TMaskEdit *TForm1::maskEdit(int player) const { return player == 1 ? ui->MaskEdit1 : ui->MaskEdit2; }
QComboBox *TForm1::colourBox(int player) const { return player == 1 ? ui->cb1 : ui->cb2; }
TDBEdit *TForm1::nameEdit(int player) const { return player == 1 ? ui->DBEdit3 : ui->DBEdit4; }
TDBEdit *TForm1::cashEdit(int player) const { return player == 1 ? ui->DBEdit1 : ui->DBEdit2; }
QLineEdit *TForm1::stopwatch() const { return ui->Edit4; }
QPushButton *TForm1::startButton() const { return ui->Button2; }

void TForm1::lockBets(bool locked)
{
    ui->MaskEdit1->setReadOnly(locked);
    ui->MaskEdit2->setReadOnly(locked);
    ui->cb1->setEnabled(!locked);
    ui->cb2->setEnabled(!locked);
}

void TForm1::Button2Click()
{
    guard([&] {
        m_seed = clockSeed();
        m_random = m_randomFactory(m_seed);
        // The computer's stake has a generator of its own, so the race
        // itself stays a function of its seed alone.
        if (Table1.fieldText("Name") == "Computer") {
            const auto stakeRandom = m_randomFactory(m_seed ^ kStakeStream);
            ui->MaskEdit1->setMaskedText(QString::fromStdString(alignStake(stakeRandom->random(100))));
        }
        // A stake that is not a number is refused now, while it can still be corrected.
        for (TMaskEdit *stake : {ui->MaskEdit1, ui->MaskEdit2})
            strToFloat(stake->maskedText().toStdString());
        lockBets(true);
        FormPaint();
        StartTime = timeOfDay();
        m_race.start();
        Timer1.setEnabled(true);
    });
}

void TForm1::Timer1Timer()
{
    guard([&] {
        if (!m_race.beginTick())
            return;
        ui->Edit4->setText(QString::fromStdString(timeToLongText(timeOfDay() - StartTime)));
        redrawLanes(ui->ClientArea1->canvas());
        // The lane redraw mends the lines under the squares erased last tick.
        for (const QRect &r : std::exchange(m_erased, {}))
            ui->ClientArea1->update(r);
        for (TRunner &runner : m_race.runners)
            obr(runner);
    });
}

void TForm1::obr(TRunner &runner)
{
    const int index = int(&runner - m_race.runners.data());
    const StepResult step = m_race.stepRunner(index, *m_random);
    Ris(step.oldX, step.oldY, kEraseColor);
    m_erased.push_back(markerRect(step.oldX, step.oldY));
    Ris(runner.X, runner.Y, runner.Color);
    if (step.finished)
        finish(index);
}

void TForm1::Ris(int x, int y, TColor colour)
{
    drawMarker(ui->ClientArea1->canvas(), x, y, colour);
    // A tick changes pixels only in markers' squares: show just those.
    ui->ClientArea1->update(markerRect(x, y));
}

void TForm1::FormPaint()
{
    paintTrack(ui->ClientArea1->canvas(), font());
    ui->ClientArea1->update();
}

void TForm1::finish(int winner)
{
    Timer1.setEnabled(false);
    ui->ClientArea1->update();
    const TColor colour = m_race.runners[std::size_t(winner)].Color;
    messageDlg(this, QStringLiteral("Information"), QString::fromStdString(winnerMessage(colour)),
               MsgType::Information, mbOK);
    settleBoth(colour);
    lockBets(false);
}

void TForm1::settleBoth(TColor winner)
{
    struct Player {
        TTable &table;
        TMaskEdit *stake;
        QComboBox *colour;
    };
    const Player players[] = {{Table1, ui->MaskEdit1, ui->cb1}, {Table2, ui->MaskEdit2, ui->cb2}};
    for (const Player &p : players) {
        // One player's failure is shown and must not keep the other unsettled.
        guard([&] {
            settlePlayer(p.table, p.stake->maskedText().toStdString(), p.colour->currentText().toStdString(), winner);
        });
    }
    // Both rows show what the table now holds, also when they share a record.
    for (TTable *t : {&Table1, &Table2})
        guard([&] { t->Refresh(); });
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery(bool &CanClose)
{
    const int answer = messageDlg(this, QStringLiteral("Confirm"), QStringLiteral("Вы действительно хотите выйти?"),
                                  MsgType::Confirmation, mbYes | mbNo);
    CanClose = answer == mrYes;
    if (CanClose)
        QCoreApplication::quit();
}

void TForm1::N1Click() { close(); }

void TForm1::N2Click() {}
void TForm1::N3Click() {}
void TForm1::N4Click() {}
void TForm1::N5Click() {}
void TForm1::N6Click() {}
void TForm1::N7Click() {}
void TForm1::Button1Click() {}
void TForm1::Button3Click() {}
