#include "app/form1.h"

#include "ui_form1.h"

#include "app/about.h"
#include "app/stats.h"
#include "core/errors.h"
#include "core/money.h"
#include "core/text.h"
#include "db/connection.h"
#include "players/Unit4.h"
#include "players/add.h"
#include "players/del.h"
#include "players/pass.h"
#include "players/schema.h"
#include "race/history.h"
#include "race/track.h"
#include "widgets/datalink.h"
#include "widgets/guard.h"
#include "widgets/messages.h"
#include "widgets/rects.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QLabel>
#include <QScreen>

#include <utility>

namespace {
QRect markerRect(int x, int y)
{
    return QRect(x - kMarkerHalfSide, y - kMarkerHalfSide, 2 * kMarkerHalfSide + 1, 2 * kMarkerHalfSide + 1);
}

// While it lives: the wait cursor, and the user's clicks and keys dropped in
// every window, so that nothing starts or changes a seat mid-settlement;
// painting and the rest go on.
class SettlementWaiting : public QObject {
public:
    SettlementWaiting()
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
    }
    ~SettlementWaiting() override
    {
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::Drop: return true;
        default: return false;
        }
    }
};
} // namespace

TForm1::TForm1(const DatabaseLocation &location, QWidget *parent)
    : QMainWindow(parent), Table1("Table1", location, playersShape()), Table2("Table2", location, playersShape()),
      DataSource1(&Table1), DataSource2(&Table2), ui(std::make_unique<Ui::TForm1>()),
      m_engine({RaceEngine::Seat{&Table1, [this] { return ui->MaskEdit1->maskedText().toStdString(); },
                                 [this] { return ui->cb1->currentText().toStdString(); },
                                 [this](const std::string &stake) {
                                     ui->MaskEdit1->setMaskedText(QString::fromStdString(stake));
                                 },
                                 [this] { return seatRefusal(1); }},
                RaceEngine::Seat{&Table2, [this] { return ui->MaskEdit2->maskedText().toStdString(); },
                                 [this] { return ui->cb2->currentText().toStdString(); }, {},
                                 [this] { return seatRefusal(2); }}})
{
    ui->setupUi(this);
    Timer1.setInterval(kTimerIntervalMs);
    Timer1.setEnabled(false);
    connect(&Timer1, &PacedTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&m_engine, &RaceEngine::started, this, &TForm1::started);
    connect(&m_engine, &RaceEngine::tickBegun, this, &TForm1::showTick);
    connect(&m_engine, &RaceEngine::runnerStepped, this, &TForm1::obr);
    connect(&m_engine, &RaceEngine::finished, this, &TForm1::finish);
    connect(&m_engine, &RaceEngine::seatFailed, this, [this](int, const std::exception_ptr &error) {
        m_waiting.reset(); // the box is answered with the keys and the mouse
        guard([&] { std::rethrow_exception(error); });
    });
    connect(&m_engine, &RaceEngine::settled, this, &TForm1::settled);
    connect(&m_engine, &RaceEngine::ended, this, &TForm1::settlementEnded);
    m_engine.setPause([this](std::chrono::milliseconds ms) { waitDuringSettlement(ms); });

    // The seats gave both cursors their home (the first player without a
    // password) and their Post check before they open.
    Table1.Open();
    // The history's tables, made once when the file lacks them; each race
    // writes its history through the seats' cursors. The connection that
    // checked them serves Table2.
    keepSpareConnection(openHistory(location), location);
    Table2.Open();
    ui->DBEdit3->setDataSource(&DataSource1);
    ui->DBEdit1->setDataSource(&DataSource1);
    ui->DBEdit4->setDataSource(&DataSource2);
    ui->DBEdit2->setDataSource(&DataSource2);
    for (int player : {1, 2}) {
        TDBEdit *cash = cashEdit(player);
        // The cash boxes are disabled only so that nobody edits them: their
        // text is drawn as an enabled box's, not greyed out.
        QPalette palette = cash->palette();
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
        cash->setPalette(palette);
    }
    // The change a race made is shown for a while in place of the row's
    // caption: beside the cash there is no room for both at every scale.
    for (int player : {1, 2}) {
        auto *change = new QLabel(ui->ClientArea1);
        change->setObjectName(QStringLiteral("Change%1").arg(player));
        change->hide();
        m_change[player - 1] = change;
    }
    // Each row's link ends by itself with the window or the cursor.
    for (int player : {1, 2}) {
        auto *link = new DataLink(this);
        connect(link, &DataLink::changed, this, &TForm1::showSeats);
        // The change belongs to the player who raced: a row switched to
        // another player ("Смена", or a deletion that moved it) drops it.
        connect(link, &DataLink::changed, this, [this, player] {
            const TTable &table = player == 1 ? Table1 : Table2;
            if (!changeLabel(player)->isHidden() && table.currentRowId() != m_changeOwner[player - 1])
                showChange(player, std::nullopt);
        });
        link->setDataSource(player == 1 ? &DataSource1 : &DataSource2);
    }
    m_changeTimer.setSingleShot(true);
    m_changeTimer.setInterval(kChangeShownMs);
    connect(&m_changeTimer, &QTimer::timeout, this, [this] {
        showChange(1, std::nullopt);
        showChange(2, std::nullopt);
    });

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
StakeEdit *TForm1::maskEdit(int player) const { return player == 1 ? ui->MaskEdit1 : ui->MaskEdit2; }
QComboBox *TForm1::colourBox(int player) const { return player == 1 ? ui->cb1 : ui->cb2; }
TDBEdit *TForm1::nameEdit(int player) const { return player == 1 ? ui->DBEdit3 : ui->DBEdit4; }
TDBEdit *TForm1::cashEdit(int player) const { return player == 1 ? ui->DBEdit1 : ui->DBEdit2; }
QLineEdit *TForm1::stopwatch() const { return ui->Edit4; }
QPushButton *TForm1::startButton() const { return ui->Button2; }
QLabel *TForm1::changeLabel(int player) const { return m_change[player == 1 ? 0 : 1]; }
QLabel *TForm1::seatNote() const { return ui->seatNote; }

std::string TForm1::seatRefusal(int player) const
{
    const std::string why = (player == 1 ? m_seat1 : m_seat2).lockedReason();
    if (why.empty())
        return {};
    return (player == 1 ? ui->Label6 : ui->Label7)->text().toStdString() + ": " + why;
}

void TForm1::showSeats()
{
    const bool locked[2] = {m_seat1.locked(), m_seat2.locked()};
    for (int player : {1, 2}) {
        const bool off = m_betsLocked || locked[player - 1];
        maskEdit(player)->setReadOnly(off);
        colourBox(player)->setEnabled(!off);
        nameEdit(player)->setReadOnly(locked[player - 1]);
    }
    QString note;
    if (locked[0] && locked[1] && m_seat1.lockedReason() == m_seat2.lockedReason())
        note = QStringLiteral("Игроки №1 и №2: ") + QString::fromStdString(m_seat1.lockedReason());
    else
        for (int player : {1, 2})
            if (locked[player - 1])
                note += (note.isEmpty() ? QString() : QStringLiteral("; ")) +
                        QString::fromStdString(seatRefusal(player));
    QLabel *label = ui->seatNote;
    label->setToolTip(note);
    label->setText(label->fontMetrics().elidedText(note, Qt::ElideRight, label->width()));
    label->setVisible(!note.isEmpty());
}

QLabel *TForm1::caption(int player) const { return player == 1 ? ui->Label6 : ui->Label7; }

void TForm1::showChange(int player, std::optional<Money> change)
{
    QLabel *label = changeLabel(player);
    QLabel *rowCaption = caption(player);
    if (!change) {
        label->hide();
        rowCaption->show();
        return;
    }
    // Dark enough to keep 4.5:1 against the window, as the caption does.
    const QColor gain(0, 110, 0), loss(180, 0, 0);
    const Money c = *change;
    const QString amount = QString::fromStdString(moneyToText(c < 0 ? -c : c));
    const QString text = c > 0 ? u'+' + amount : c < 0 ? QChar(0x2212) + amount : amount;
    QPalette palette = rowCaption->palette();
    if (c != 0)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::WindowText, c > 0 ? gain : loss);
    label->setPalette(palette);
    label->setFont(rowCaption->font());
    label->setText(text);
    // The caption's place, wide enough for the text (the name box is further right).
    QRect place = rowCaption->geometry();
    place.setWidth(std::max(place.width(), label->fontMetrics().horizontalAdvance(text)));
    label->setGeometry(place);
    m_changeOwner[player - 1] = (player == 1 ? Table1 : Table2).currentRowId();
    rowCaption->hide();
    label->show();
}

void TForm1::lockBets(bool locked)
{
    m_betsLocked = locked;
    showSeats();
    // A race, once started, counts: neither a restart nor "Новая" may drop
    // it before its settlement. A replay moves no money, so it may be stopped.
    ui->Button2->setEnabled(!locked);
    ui->N2->setEnabled(!locked || m_engine.isReplay());
}

void TForm1::unlockBets()
{
    lockBets(false);
    // The control that had the focus at the start gets it back (so Space on
    // "Старт" starts the next race), unless the player has moved it since the
    // lock pushed it on.
    const QPointer<QWidget> before = std::exchange(m_focusAtStart, nullptr);
    const QPointer<QWidget> pushedTo = std::exchange(m_focusAfterLock, nullptr);
    if (before && focusWidget() == pushedTo.data() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
}

void TForm1::Button2Click()
{
    guard([&] { m_engine.start(); });
}

void TForm1::replay(std::uint64_t seed)
{
    guard([&] { m_engine.replay(seed); });
}

void TForm1::started()
{
    m_focusAtStart = focusWidget();
    lockBets(true);
    m_focusAfterLock = focusWidget();
    showChange(1, std::nullopt);
    showChange(2, std::nullopt);
    FormPaint();
    m_damaged.clear();
    m_stopwatchSecond = -1;
    Timer1.setEnabled(true);
}

void TForm1::Timer1Timer()
{
    guard([&] { m_engine.tick(); });
    // A tick changes pixels only in markers' squares: one update shows just those.
    if (!m_changed.empty())
        ui->ClientArea1->updatePixels(unitedRects(m_changed));
    m_changed.clear();
}

void TForm1::showTick(double elapsed)
{
    // The stopwatch shows whole seconds: most ticks leave its text as it is,
    // and only a new second is worth formatting.
    if (const long long second = wholeSecondsOfDay(elapsed); second != std::exchange(m_stopwatchSecond, second)) {
        const QString shown = QString::fromStdString(timeToLongText(elapsed));
        if (ui->Edit4->text() != shown)
            ui->Edit4->setText(shown);
    }
    // The lanes mend the lines under the squares erased last tick. Since the
    // last lane redraw only markers' squares changed, so the lanes are redrawn
    // there alone; but the first redraw after the full painting is whole, as
    // the start line it draws covers the end of the label "Старт" in some fonts.
    Canvas &canvas = ui->ClientArea1->canvas();
    const bool whole = std::exchange(m_wholeLaneRedraw, false);
    if (whole)
        redrawLanes(canvas);
    for (const QRect &r : std::exchange(m_damaged, {})) {
        if (!whole)
            redrawLanes(canvas, r);
        m_changed.push_back(r);
    }
}

void TForm1::obr(const TRunner &runner, const StepResult &step)
{
    Ris(step.oldX, step.oldY, kEraseColor);
    Ris(runner.X, runner.Y, runner.Color);
    // The two squares overlap: the box around both is one rectangle to mend
    // and show instead of two. Its other pixels are lanes or field that the
    // redraw leaves as they are and the screen already shows.
    const QRect both = markerRect(step.oldX, step.oldY) | markerRect(runner.X, runner.Y);
    m_damaged.push_back(both);
    m_changed.push_back(both);
}

void TForm1::Ris(int x, int y, TColor colour) { drawMarker(ui->ClientArea1->canvas(), x, y, colour); }

void TForm1::FormPaint()
{
    paintTrack(ui->ClientArea1->canvas(), font());
    m_wholeLaneRedraw = true;
    // The painting stays on the track: the player rows need no repaint.
    ui->ClientArea1->update(kTrackArea);
}

void TForm1::finish(int winner)
{
    Timer1.setEnabled(false);
    // The whole track is shown again: what the tick changed so far goes with it.
    ui->ClientArea1->update(kTrackArea);
    m_changed.clear();
    const TColor colour = m_engine.race().Runners[std::size_t(winner)].Color;
    QString message = QString::fromStdString(winnerMessage(colour));
    if (m_engine.isReplay())
        message = QStringLiteral("Повтор гонки: ") + message;
    showMessageBox(this, QStringLiteral("Information"), message, QMessageBox::Information, QMessageBox::Ok);
}

void TForm1::waitDuringSettlement(std::chrono::milliseconds ms)
{
    if (!m_waiting)
        m_waiting = std::make_unique<SettlementWaiting>();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void TForm1::settlementEnded()
{
    m_waiting.reset();
    unlockBets();
    if (std::exchange(m_closeAfterSettlement, false))
        QTimer::singleShot(0, this, &TForm1::close);
}

void TForm1::settled(const RaceEngine::Changes &changes)
{
    // Both rows show what the table now holds, also when they share a record.
    // A seat that failed has had its box: its re-read adds no second one.
    TTable *const tables[2] = {&Table1, &Table2};
    for (int i = 0; i < 2; ++i) {
        if (changes[std::size_t(i)]) {
            guard([&] { tables[i]->Refresh(); });
            continue;
        }
        try {
            tables[i]->Refresh();
        } catch (const std::exception &) {
            // The settlement's box has said what stands in the way.
        }
    }
    showChange(1, changes[0]);
    showChange(2, changes[1]);
    m_changeTimer.start();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The cursors the settlement works on go with the window: it ends first.
    if (m_waiting) {
        m_closeAfterSettlement = true;
        event->ignore();
        return;
    }
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery(bool &CanClose)
{
    const auto answer = showMessageBox(this, QStringLiteral("Confirm"),
                                       QStringLiteral("Вы действительно хотите выйти?"), QMessageBox::Question,
                                       QMessageBox::Yes | QMessageBox::No);
    // Yes lets the main window close, and with it the application, since
    // every other window is hidden.
    CanClose = answer == QMessageBox::Yes;
}

void TForm1::N1Click() { close(); }

void TForm1::rereadPlayers()
{
    for (TTable *t : {&Table1, &Table2})
        guard([&] { t->Refresh(); });
}

void TForm1::N3Click()
{
    if (!m_dialogs.Form2)
        return;
    guard([&] { m_dialogs.Form2->openAdd(); });
    rereadPlayers();
}

void TForm1::N4Click()
{
    if (!m_dialogs.Form3)
        return;
    guard([&] { m_dialogs.Form3->openDelete(); });
    rereadPlayers();
}

void TForm1::Button1Click()
{
    if (m_dialogs.Form4)
        guard([&] { m_dialogs.Form4->execFor(m_seat1); });
    showSeats();
}

void TForm1::Button3Click()
{
    if (m_dialogs.Form4)
        guard([&] { m_dialogs.Form4->execFor(m_seat2); });
    showSeats();
}

void TForm1::dbcb1Click()
{
    if (m_dialogs.psw)
        guard([&] { m_dialogs.psw->openFor(QStringLiteral("Игрок1"), Table1, Table2); });
}

void TForm1::dbcb2Click()
{
    if (m_dialogs.psw)
        guard([&] { m_dialogs.psw->openFor(QStringLiteral("Игрок2"), Table1, Table2); });
}

void TForm1::N6Click()
{
    if (m_dialogs.AboutBox)
        m_dialogs.AboutBox->exec();
}

void TForm1::N7Click()
{
    showMessageBox(this, QStringLiteral("Об Авторе"), authorLine(), QMessageBox::Information, QMessageBox::Ok);
}

void TForm1::N2Click()
{
    // A fresh track; a replay running is stopped.
    if (!m_engine.stop())
        return;
    Timer1.setEnabled(false);
    m_damaged.clear();
    FormPaint();
    ui->Edit4->setText(QStringLiteral("0"));
    unlockBets();
}

void TForm1::N5Click()
{
    guard([&] {
        StatsWindow stats(Table1.location(), this);
        connect(&stats, &StatsWindow::replayRequested, this,
                [this](std::uint64_t seed, int, int) { replay(seed); });
        stats.showModal();
    });
}
