// The main window offscreen, on small fixture tables: its controls and menu,
// the exit question, the player rows, whole races with their settlement, and
// the start-up failures.

#include "app/application.h"
#include "app/options.h"
#include "app/about.h"
#include "app/form1.h"
#include "app/stats.h"
#include "players/Unit4.h"
#include "players/fields.h"
#include "players/password.h"
#include "players/tablecheck.h"
#include "common/modal.h"
#include "common/pixels.h"
#include "common/playersfile.h"
#include "common/game.h"
#include "common/contextmenu.h"
#include "common/seed.h"
#include "common/slowhash.h"
#include "common/timeouts.h"
#include "core/errors.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "race/history.h"
#include "race/track.h"
#include "players/schema.h"
#include "widgets/clientarea.h"
#include "widgets/dbedit.h"
#include "widgets/stakeedit.h"

#include <QClipboard>
#include <QComboBox>
#include <QHash>
#include <QInputDialog>
#include <QTableView>
#include <QTableWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sqlite3.h>

#include <cmath>
#include <csignal>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The contrast of the text drawn in `box` of `image` against the box's
// background (its most common colour): the strongest pixel, a glyph's core.
double textContrast(const QImage &image, const QRect &box)
{
    // A glyph's edge pixels are blends of ink and background, so the ratio is worked out for each
    // colour found in the box and the greatest is kept. A colour counts once, however many pixels
    // have it. The box must be mostly background and free of any frame, or the most common colour
    // is not the one behind the text.
    const QHash<QRgb, int> counts = colourCounts(image, box);
    const QRgb background = mostCommon(counts);
    // 1 is the lowest a contrast ratio can be, so a box without text reports 1 and falls below the
    // 4.5 that the callers ask for.
    double best = 1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        best = std::max(best, contrast(it.key(), background));
    return best;
}

// Input of makeTable(), written as brace lists at the call. Money counts ten-thousandths of a
// unit: 10000000 is shown as 1000, and 5005000 as 500.5.
struct Player {
    const char *name;
    const char *password;
    Money cash;
};

// A players file with these records; `schema` makes the table (the shipped one by default).
QString makeTable(const QTemporaryDir &dir, std::initializer_list<Player> players, const std::string &schema = {})
{
    // The file name is fixed, so one temporary folder holds one table, and the folder must outlive
    // every use of the returned path because QTemporaryDir removes its contents when it goes.
    const QString path = dir.filePath(QStringLiteral("table.db"));
    std::vector<PlayerRecord> records;
    for (const Player &p : players)
        records.push_back({p.name, p.password, p.cash});
    // An empty schema string selects the shipped table. busyTableKeepsRowsOnTheirRecords passes ""
    // through its data row for the same purpose, which is why empty is a valid value here and not
    // an error.
    writePlayersFile(path.toStdString(), records, schema.empty() ? playersSchemaSql() : schema);
    return path;
}

// Reads the players through a connection of its own, opened read-only, so the result is what has
// reached the file and not what a cursor or an edit box of the window holds. Rows come in rowid
// order: index 0 is the first record written by the fixture, 1 the second, and the tests rely on
// that to tell players apart even after a rename.
QList<QPair<QString, Money>> storedPlayers(const QString &path)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement select(db, "SELECT Name, Cash FROM players ORDER BY rowid");
    QList<QPair<QString, Money>> rows;
    while (select.step())
        rows.append({QString::fromStdString(select.columnText(0)), select.columnInt64(1)});
    return rows;
}

// Counts the rows stored in the file. The table name is pasted into the statement because SQL
// cannot bind an identifier as a parameter, so pass a literal name. The result is a long long, and
// QCOMPARE wants both sides of one type, hence the 0LL and 1LL at the calls.
long long countRows(const QString &path, const char *table)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement count(db, std::string("SELECT COUNT(*) FROM ") + table);
    // A COUNT without GROUP BY gives exactly one row, also for an empty table, so a single step is
    // enough.
    count.step();
    return count.columnInt64(0);
}

}

// Qt Test runs each private slot as a test, and once per data row where a slot of the same name
// ending in _data exists. A test builds the window, file or dialog answers it needs, so it can be
// run by itself. What belongs to the whole process, such as XDG_CACHE_HOME, the file-system user
// id or the shortened waits, has to be put back by the test that changes it, or later tests run
// under it.
class AppTest : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void tabOrder();
    void cashReadable();
    void colourBoxKeepsItsList_data();
    void colourBoxKeepsItsList();
    void menuCaptions();
    void exitQuestion();

    void rowsShowFirstRecord();
    void renameReachesFile();
    void renameToTakenNameReverts();

    void wholeRaceWithTimer();
    void settlement_data();
    void settlement();
    void computerDrawsStake();
    void stakeCheckRefusesStart_data();
    void stakeCheckRefusesStart();
    void colourCheckRefusesStart_data();
    void colourCheckRefusesStart();
    void refusedStartKeepsComputerStake_data();
    void refusedStartKeepsComputerStake();
    void focusBackAfterRace_data();
    void focusBackAfterRace();
    void stakeTypedFromKeyboard_data();
    void stakeTypedFromKeyboard();
    void lockedStakeRefusesPaste_data();
    void lockedStakeRefusesPaste();
    void lockedRecordLeavesOtherSettled();
    void nameBeingTypedDoesNotBlockSettlement_data();
    void nameBeingTypedDoesNotBlockSettlement();
    void raceRecordedWithFirstSettlement_data();
    void raceRecordedWithFirstSettlement();
    void busyTableKeepsRowsOnTheirRecords_data();
    void busyTableKeepsRowsOnTheirRecords();
    void settlementWaitKeepsWindowAlive();
    void readOnlyFileLeavesGameUsable();
    void raceCannotBeDropped_data();
    void raceCannotBeDropped();
    void restoreFromMinimisedRepaints();
    void ticksShowWhatAFullRedrawDraws();

    void addAndDeleteThroughMenu();
    void deletedPlayerLosesSeat_data();
    void deletedPlayerLosesSeat();
    void changePlayerNeedsPassword();
    void seatRule_data();
    void seatRule();
    void passwordCheckedWhileRacing_data();
    void passwordCheckedWhileRacing();
    void passwordDialogFromMainWindow_data();
    void passwordDialogFromMainWindow();
    void aboutAndAuthor();
    void newGameStopsReplay();
    void raceWritesHistory();
    void raceResultInCaption_data();
    void raceResultInCaption();
    void changeBelongsToItsPlayer_data();
    void changeBelongsToItsPlayer();
    void replayFromStatistics_data();
    void replayFromStatistics();

    void startupFailures_data();
    void startupFailures();
    void checkRemembered_data();
    void checkRemembered();
    void hostileFiles_data();
    void hostileFiles();
    void cacheFolderTheUsersAlone_data();
    void cacheFolderTheUsersAlone();
    void badConfigurationBox_data();
    void badConfigurationBox();
    void launcherErrorBox();
};

// One row per control that the window must have, with its place inside the client area, its text
// at start-up and its two states. The table has one player, Computer with 1000, so both player
// rows show the same name and cash.
void AppTest::controls_data()
{
    // The order of the columns is the order in which a row streams its values, and the types must
    // be those named by QFETCH in controls().
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("readOnly");
    // The control's name serves as the row's tag too, so a failure names the control and one
    // control can be run alone. Most controls are enabled and editable, which the defaults stand
    // for.
    auto row = [](const char *n, int x, int y, int w, int h, const char *t, bool en = true, bool ro = false) {
        QTest::newRow(n) << QString::fromLatin1(n) << QRect(x, y, w, h) << QString::fromUtf8(t) << en << ro;
    };
    row("Label10", 200, 304, 22, 13, "Имя");
    row("Label8", 360, 304, 42, 13, "Остаток");
    row("Label1", 432, 304, 43, 13, "Таракан");
    row("Label9", 552, 304, 36, 13, "Ставка");
    row("Label6", 120, 320, 51, 13, "Игрок №1");
    row("Label7", 120, 368, 51, 13, "Игрок №2");
    row("Label4", 8, 328, 39, 13, "Таймер");
    row("Button2", 16, 360, 75, 25, "Старт");
    // Edit4 and the two cash boxes below are disabled and read-only at once; the test compares
    // both states.
    row("Edit4", 56, 320, 49, 21, "0", false, true);
    // text() of a stake shows a blank as "_", so the right-aligned stake " 10" appears as "_10".
    row("MaskEdit1", 552, 320, 33, 21, "_10");
    row("MaskEdit2", 552, 368, 33, 21, "_10");
    row("DBEdit1", 360, 320, 65, 21, "1000", false, true);
    row("DBEdit2", 360, 368, 65, 21, "1000", false, true);
    row("cb1", 432, 320, 113, 21, "Белый");
    row("cb2", 432, 368, 113, 21, "Белый");
    row("DBEdit3", 192, 320, 113, 21, "Computer");
    row("DBEdit4", 192, 368, 113, 21, "Computer");
    row("Button1", 312, 320, 41, 21, "Смена");
    row("Button3", 312, 368, 41, 21, "Смена");
}

// Looks one control up by name and compares its parent, geometry, state and text with the row. The
// lookup is by object name, so renaming a control in the form breaks this test and the others that
// find it the same way.
void AppTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, readOnly);
    GameWindow game({{"Computer", "", 10000000}}, {});
    TForm1 &form = game.form;
    // findChild() searches all levels below the client area; the parent check that follows proves
    // the control is a direct child, without which its geometry would be relative to some other
    // widget.
    auto *w = form.clientArea()->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget(), form.clientArea());
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->isEnabled(), enabled);
    QString shown;
    // Each kind of control keeps its text elsewhere, so the class decides where to read it. The
    // stakes and the data-aware edits are QLineEdits and end in the last branch, the one place
    // where readOnly is compared. A control of any other class leaves the text empty and fails the
    // comparison at the end.
    if (auto *l = qobject_cast<QLabel *>(w))
        shown = l->text();
    else if (auto *b = qobject_cast<QPushButton *>(w))
        shown = b->text();
    else if (auto *c = qobject_cast<QComboBox *>(w)) {
        shown = c->currentText();
        // A colour can be typed as well as picked, and the list holds exactly these three entries
        // in this order.
        QVERIFY(c->isEditable());
        QCOMPARE(c->count(), 3);
        QCOMPARE(c->itemText(0), QStringLiteral("Белый"));
        QCOMPARE(c->itemText(1), QStringLiteral("Желтый"));
        QCOMPARE(c->itemText(2), QStringLiteral("Красный"));
    } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
        shown = e->text();
        QCOMPARE(e->isReadOnly(), readOnly);
    }
    QCOMPARE(shown, text);
}

// Walks Qt's focus chain from the first control and expects the names in this order. The chain is
// a ring over all widgets of the window, including labels and boxes that take no focus, so the
// walk has to pass over those.
void AppTest::tabOrder()
{
    GameWindow game({{"Computer", "", 10000000}}, {});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    const QStringList expected = {"Button2", "MaskEdit1", "MaskEdit2", "cb1", "cb2", "DBEdit3", "DBEdit4", "Button1", "Button3"};
    // An editable combo box takes focus through its line edit: name it after the box.
    auto nameOf = [](QWidget *w) {
        return qobject_cast<QComboBox *>(w->parentWidget()) ? w->parentWidget()->objectName() : w->objectName();
    };
    QWidget *w = form.clientArea()->findChild<QWidget *>(expected.first());
    for (int i = 1; i < expected.size(); ++i) {
        // Goes on while the widget takes no focus or still bears the name of the previous stop.
        // The second condition is needed because nameOf() gives a combo box and its line edit one
        // name: from cb1 the chain may lead to the line edit of cb1, which is the same stop for a
        // player and must not count as the next.
        do
            w = w->nextInFocusChain();
        while (w && (w->focusPolicy() == Qt::NoFocus || nameOf(w) == expected[i - 1]));
        QVERIFY(w);
        QCOMPARE(nameOf(w), expected[i]);
    }
}

// The cash boxes cannot be edited, yet their text is drawn at full contrast.
void AppTest::cashReadable()
{
    GameWindow game({{"Alice", "", 10000000}}, {});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    for (int player : {1, 2}) {
        TDBEdit *cash = form.cashEdit(player);
        // Either way of barring input will do here, as the point is that the box cannot be edited
        // and yet stays readable.
        QVERIFY(!cash->isEnabled() || cash->isReadOnly());
        // Without focus the box is no stop for Tab; tabOrder() counts on that when it expects the
        // name edits right after the colour boxes.
        QCOMPARE(cash->focusPolicy(), Qt::NoFocus);
        const QImage image = cash->grab().toImage();
        // The box is taken 3 pixels in from each side to leave the edit's frame out: a box 65 by
        // 21 gives an area of 59 by 15. With the frame included, its dark lines could pass for
        // well-drawn text.
        const double ratio = textContrast(image, QRect(3, 3, cash->width() - 6, cash->height() - 6));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("contrast %1:1").arg(ratio, 0, 'f', 2)));
    }
}

// A number, a word and a colour the list already has. The last guards against a second "Красный"
// being added.
void AppTest::colourBoxKeepsItsList_data()
{
    QTest::addColumn<int>("player");
    QTest::addColumn<QString>("typed");
    QTest::newRow("player 1, a number") << 1 << "77";
    QTest::newRow("player 2, a word") << 2 << "Синий";
    QTest::newRow("player 1, a colour of the list") << 1 << "Красный";
}

// Text typed into a colour box and confirmed with Enter is the backed
// colour, but the list keeps its three colours.
void AppTest::colourBoxKeepsItsList()
{
    QFETCH(int, player);
    QFETCH(QString, typed);
    GameWindow game({{"Alice", "", 10000000}}, {});
    TForm1 &form = game.form;
    form.show();
    // Key events reach the edit as a user's would only while the window is active, so the test
    // waits for that before moving the focus.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QComboBox *box = form.colourBox(player);
    box->setFocus();
    box->lineEdit()->selectAll();
    // keyClicks() goes by Latin-1 characters, which Cyrillic letters are not, so each letter is
    // sent as a key event that carries its own text and no key code.
    for (QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, box->lineEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    // By default an editable QComboBox adds text confirmed with Enter to its list. The comparison
    // of the items below fails if the form leaves that behaviour on.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(box->currentText(), typed);
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    QCOMPARE(items, (QStringList{"Белый", "Желтый", "Красный"}));
}

// Writes the whole menu bar as text, one string per menu in the form
// menu=caption[action=caption,...], so that one comparison covers names, captions, number and
// order. An added separator or action shows up as an extra item. The names matter beyond this
// test: the others trigger N1 to N7 by them.
void AppTest::menuCaptions()
{
    GameWindow game({{"Computer", "", 10000000}}, {});
    TForm1 &form = game.form;
    QStringList captions;
    for (QAction *top : form.menuBar()->actions()) {
        QStringList items;
        for (QAction *item : top->menu()->actions())
            items << item->objectName() + u'=' + item->text();
        captions << top->menu()->objectName() + u'=' + top->text() + u'[' + items.join(u',') + u']';
    }
    QCOMPARE(captions, (QStringList{"N324231=Игра[N2=Новая,N1=Выход]",
                                    "About1=Игроки[N3=Добавление,N4=Удаление,N5=Статистика]",
                                    "Exit1=Помощь[N6=О Программе,N7=Об Авторе]"}));
}

// Leaving the game asks first, from the menu and from the window's close alike. Two refusals must
// keep the window and the third answer closes it, so the count of boxes grows by one each time.
void AppTest::exitQuestion()
{
    GameWindow game({{"Computer", "", 10000000}}, {});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    QString answer = QStringLiteral("&No");
    // The answerer has to exist before anything opens a box: a modal box blocks the call that
    // shows it until it is answered. It reads `answer` by reference, so changing the variable
    // changes the next reply.
    ModalAnswerer answerer([&](const ModalAnswerer::Seen &) { return answer; });

    form.findChild<QAction *>("N1")->trigger();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Confirm"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Вы действительно хотите выйти?"));
    QVERIFY(form.isVisible());

    // close() returns false when the window refuses its close event, which is what the answer
    // "&No" must lead to.
    QVERIFY(!form.close()); // the title bar's close asks too
    QCOMPARE(answerer.seen.size(), 2);
    QVERIFY(form.isVisible());

    answer = QStringLiteral("&Yes");
    QVERIFY(form.close());
    QCOMPARE(answerer.seen.size(), 3);
    QVERIFY(!form.isVisible());
}

// Both rows start on the first record, each through a cursor of its own. Moving the second cursor
// must change row 2 alone.
void AppTest::rowsShowFirstRecord()
{
    // 5005000 is 500.5, a sum with a fraction, so the cash box is checked with more than whole
    // numbers.
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 5005000}}, {});
    TForm1 &form = game.form;
    for (int p : {1, 2}) {
        QCOMPARE(form.nameEdit(p)->text(), QStringLiteral("Alice"));
        QCOMPARE(form.cashEdit(p)->text(), QStringLiteral("1000"));
    }
    game.Table2.moveTo(1);
    QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Bob"));
    QCOMPARE(form.cashEdit(2)->text(), QStringLiteral("500.5"));
    QCOMPARE(form.nameEdit(1)->text(), QStringLiteral("Alice"));
}

// A name typed into a row is stored when Enter is pressed. Typing puts the row's cursor into edit
// state, and Enter posts the change and returns it to browsing; the file is read afresh to see the
// result.
void AppTest::renameReachesFile()
{
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 5000000}}, {});
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    TDBEdit *edit = form.nameEdit(1);
    edit->setFocus();
    // The first key typed replaces the selection, so the edit ends with the new name and not with
    // the old one extended.
    edit->selectAll();
    QTest::keyClicks(edit, "Alicia");
    QCOMPARE(game.Table1.state(), TTable::State::Edit);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(game.Table1.state(), TTable::State::Browse);
    QCOMPARE(storedPlayers(path)[0].first, QStringLiteral("Alicia"));
    // The post writes a record whose name alone was changed; the cash beside it must come through
    // unaltered.
    QCOMPARE(storedPlayers(path)[0].second, Money(10000000));
}

// Row 2 stands on Alice, the first record, and tries to take the name of Bob. The post fails, one
// box says so, and the row is back on the stored name with its cursor browsing.
void AppTest::renameToTakenNameReverts()
{
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 5000000}}, {});
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    ModalAnswerer answerer;
    TDBEdit *edit = form.nameEdit(2);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "Bob");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Ставкомир"));
    // A database error starts with the name of the cursor it came from, which tells the two rows
    // apart: the edit of row 2 belongs to Table2.
    QVERIFY2(answerer.seen[0].text.startsWith(QStringLiteral("Table2: ")), qPrintable(answerer.seen[0].text));
    QCOMPARE(edit->text(), QStringLiteral("Alice"));
    QCOMPARE(game.Table2.state(), TTable::State::Browse);
    QCOMPARE(storedPlayers(path)[0].first, QStringLiteral("Alice"));
    // No lock is left behind: player 1 can still change the record.
    game.Table1.Edit();
    // Had the failed post kept the record locked, Edit() would have thrown and this line would not
    // be reached. Cancel() gives the record up again without a change.
    game.Table1.Cancel();
}

// The one race here that runs on its own timer from start to finish, with the window shown; most
// tests drive the ticks by hand through runToFinish() instead. It checks what is locked during the
// race, the result box, what is released afterwards, the stopwatch and the final picture.
void AppTest::wholeRaceWithTimer()
{
    GameWindow game({{"Alice", "", 10000000}});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    ModalAnswerer answerer;
    QElapsedTimer wall;
    // Started before the click, so the measured time covers the whole race and is an upper limit
    // for what the stopwatch may show.
    wall.start();
    QTest::mouseClick(form.startButton(), Qt::LeftButton);
    QVERIFY(game.Timer1.enabled());
    QVERIFY(form.maskEdit(1)->isReadOnly());
    QVERIFY(form.maskEdit(2)->isReadOnly());
    QVERIFY(!form.colourBox(1)->isEnabled());
    QVERIFY(!form.colourBox(2)->isEnabled());
    // At a constant speed of 12 every runner finishes on its 225th step.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 20000);
    // The box appears before the form has finished its work after the race, so the first look at
    // an unlocked control has to wait for it. The checks below can then be made at once.
    QTRY_VERIFY(!form.maskEdit(1)->isReadOnly());
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Information"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Красный таракан выйграл."));
    QCOMPARE(form.race().tick, 225);
    QVERIFY(!game.Timer1.enabled());
    QVERIFY(form.colourBox(1)->isEnabled());
    QVERIFY(form.colourBox(2)->isEnabled());
    QVERIFY(!form.maskEdit(2)->isReadOnly());
    // The stopwatch shows the seconds of the last tick: 225 ticks of the timer
    // take at least 3.5 s, and no more than the race's wall time.
    const QString shown = form.stopwatch()->text();
    QVERIFY2(shown.startsWith(QStringLiteral("0:00:0")), qPrintable(shown));
    // The last two characters are the seconds. 225 ticks of 15.625 ms make 3.52 s, so 3 is the
    // least that can be shown. The upper limit is the measured time cut to whole seconds: 4200 ms
    // allows at most 4.
    QVERIFY2(shown.right(2).toInt() >= 3 && shown.right(2).toInt() <= wall.elapsed() / 1000, qPrintable(shown));
    // One winner: no second box although all four passed 628 in the same tick.
    QTest::qWait(100);
    QCOMPARE(answerer.seen.size(), 1);
    // The markers stand where the runners ended.
    const QImage &track = form.clientArea()->image();
    const TRunner &red = form.race().Runners[0];
    // The point five pixels left of the runner's position lies on its marker. The same point is
    // used by the tests that expect the marker to be gone.
    QCOMPARE(QColor(track.pixel(red.X - 5, red.Y)), QColor(Qt::red));
}

// A tick redraws the lanes and shows only where markers were: whole races of
// real seeds look, tick after tick, on the canvas and on the screen, as a
// redraw of every lane and every square would.
void AppTest::ticksShowWhatAFullRedrawDraws()
{
    // The check compares two pictures at every tick: the form's canvas and screen on one side, and
    // a picture redrawn here in full on the other. A part of the track that a tick forgets to draw
    // or to show makes them differ.
    GameWindow game({{"Alice", "", 10000000}}, {});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    ModalAnswerer answerer;
    ClientArea *area = form.clientArea();
    // The track: the rows above the player rows' controls.
    const QRect track(0, 0, 600, 300);
    // Grabs the track from the screen, not from the canvas, so pixels that were drawn but not
    // passed to updatePixels() show as old. grabWindow() counts from the window's corner and the
    // track from the client area's, which lies below the menu bar, hence mapTo(). The result is
    // converted to the canvas's format so that the two can be compared as images.
    const auto onScreen = [&] {
        const QPoint at = area->mapTo(&form, track.topLeft());
        return form.screen()->grabWindow(form.winId(), at.x(), at.y(), track.width(), track.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    for (const std::uint64_t seed : {1u, 12345u, 4242u}) {
        // replay() takes the seed as given, so each pass runs a known race, and a replay changes
        // no player's cash.
        form.replay(seed);
        // With the timer off, the ticks come from the direct calls below and none can slip in
        // while events are processed.
        game.Timer1.setEnabled(false);
        QApplication::processEvents();
        // QImage shares its data until one side writes. This copy therefore keeps the track as
        // first painted, while the form goes on drawing on its own image and `canvas` on
        // `expected`.
        const QImage painted = area->image();
        QImage expected = painted;
        Canvas canvas(&expected);
        // Where the first lane redraw changes the painting (the start line
        // over the end of a wide label), the screen may keep the painting
        // until a marker's square passes there.
        QImage redrawn = painted;
        Canvas redrawnCanvas(&redrawn);
        // Shows where the first redraw of the lanes alters the painting. screenShows() compares
        // this picture with `painted` to know at which points the screen may lag behind.
        redrawLanes(redrawnCanvas);
        // Equal pictures pass at once; the loop over single pixels runs for a difference only. It
        // uses the same x and y for the cut-out track and for the full-size pictures, which holds
        // because the track begins at 0, 0. Moving its corner would need an offset here.
        const auto screenShows = [&](const QImage &canvasNow) {
            const QImage image = onScreen(), want = canvasNow.copy(track);
            if (image == want)
                return true;
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    // A pixel that differs is let through in one case: the lane redraw changes
                    // that point and the screen still has the painted colour. If the redraw leaves
                    // the point alone, or the screen has some third colour, the pixel is wrong.
                    if (p != want.pixel(x, y) && (redrawn.pixel(x, y) == painted.pixel(x, y) || p != painted.pixel(x, y)))
                        return false;
                }
            return true;
        };
        int ticks = 0;
        while (!form.race().isOver()) {
            // Stops a race that does not end. At the steady speed of the other tests a race takes
            // 225 ticks, so 400 leaves room for slower runners.
            QVERIFY(++ticks < 400);
            // A copy, because the tick moves the runners and the old places are needed afterwards
            // to erase the markers there.
            const Race before = form.race();
            form.Timer1Timer();
            // Lets the paint events that the tick asked for be delivered; before that the screen
            // still has the previous tick.
            QApplication::processEvents();
            // `expected` is carried on from tick to tick. First the lanes are redrawn, then for
            // each runner the old square is erased and the new one drawn. The order matters: two
            // positions one tick apart overlap, so erasing after drawing would cut into the new
            // marker.
            redrawLanes(canvas);
            for (int r = 0; r < kRunnerCount; ++r) {
                const TRunner &from = before.Runners[std::size_t(r)], &to = form.race().Runners[std::size_t(r)];
                drawMarker(canvas, from.X, from.Y, kEraseColor);
                drawMarker(canvas, to.X, to.Y, to.Color);
            }
            QVERIFY2(area->image() == expected, qPrintable(QStringLiteral("seed %1, tick %2").arg(seed).arg(ticks)));
            QVERIFY2(screenShows(expected), qPrintable(QStringLiteral("seed %1, tick %2 on screen").arg(seed).arg(ticks)));
        }
        // Clears the finished replay, so the next seed starts from a bare track.
        form.N2Click();
    }
    // One result box per seed, three in all. A box from anywhere else would make the number wrong.
    QCOMPARE(answerer.seen.size(), 3);
}

// Stakes, colours and the cash both rows must show afterwards. With sameRecord both rows stand on
// Alice, and the two results add up on one record.
void AppTest::settlement_data()
{
    QTest::addColumn<bool>("sameRecord");
    QTest::addColumn<QString>("colour1");
    QTest::addColumn<QString>("stake1");
    QTest::addColumn<QString>("colour2");
    QTest::addColumn<QString>("stake2");
    QTest::addColumn<QString>("cash1");
    QTest::addColumn<QString>("cash2");
    // Red wins at a constant speed. Alice 1000, Bob 100.
    QTest::newRow("one record, win and loss") << true << "Красный" << " 10" << "Белый" << " 10" << "1010" << "1010";
    // A winning stake adds twice itself and a losing one is taken off. Here both win: 1000 + 20 +
    // 10 = 1030. In the row above, one wins and one loses: 1000 + 20 - 10 = 1010. Both rows show
    // the sum, as they stand on the same record.
    QTest::newRow("one record, both win") << true << "Красный" << " 10" << "Красный" << "  5" << "1030" << "1030";
    // Cash may fall below zero: Bob has 100, loses 999 and is left with -899.
    QTest::newRow("two records") << false << "Красный" << " 10" << "Желтый" << "999" << "1020" << "-899";
    // With nothing at stake the cash stays as it was, yet the bet on red still has to be recorded
    // as won.
    QTest::newRow("stake of zero") << false << "Белый" << "  0" << "Красный" << "  0" << "1000" << "100";
}

void AppTest::settlement()
{
    QFETCH(bool, sameRecord);
    QFETCH(QString, colour1);
    QFETCH(QString, stake1);
    QFETCH(QString, colour2);
    QFETCH(QString, stake2);
    QFETCH(QString, cash1);
    QFETCH(QString, cash2);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 1000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    // Both cursors start on record 0. Moving the second gives the rows a player each.
    if (!sameRecord)
        game.Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(colour1);
    form.colourBox(2)->setCurrentText(colour2);
    form.maskEdit(1)->setMaskedText(stake1);
    form.maskEdit(2)->setMaskedText(stake2);
    ModalAnswerer answerer;
    // Calls the handler of "Старт" directly, which works without showing the window; the ticks are
    // driven by runToFinish().
    form.Button2Click();
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(form.cashEdit(1)->text(), cash1);
    QCOMPARE(form.cashEdit(2)->text(), cash2);
    const auto rows = storedPlayers(path);
    // The file must agree with the screen, so the stored sum is put through the same text form
    // that the cash box shows.
    QCOMPARE(QString::fromStdString(moneyToText(rows[0].second)), cash1);
    // With both rows on Alice, record 1 is Bob, who did not play. cash2 is then Alice's sum again
    // and must not be compared with his.
    if (!sameRecord)
        QCOMPARE(QString::fromStdString(moneyToText(rows[1].second)), cash2);
    // A settlement edits and posts through the row's own cursor; a cursor left in edit state would
    // go on holding the record.
    QCOMPARE(game.Table1.state(), TTable::State::Browse);
    QCOMPARE(game.Table2.state(), TTable::State::Browse);
    // Each bet is recorded as won exactly when its colour won, whatever the stake.
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement bets(db, "SELECT Colour, Won FROM bets ORDER BY Id");
    // The bets are stored in the order of the rows, the first player's first, so they can be read
    // in step with the two colours.
    for (const QString &colour : {colour1, colour2}) {
        QVERIFY(bets.step());
        QCOMPARE(QString::fromStdString(bets.columnText(0)), colour);
        QCOMPARE(bets.columnInt64(1) != 0, colour == QStringLiteral("Красный"));
    }
}

void AppTest::computerDrawsStake()
{
    // 7 for every draw: the stake is r(100) = 7 and every speed stays 12 (7 % 3 = 1).
    GameWindow game({{"Computer", "", 10000000}}, {7});
    TForm1 &form = game.form;
    const QString &path = game.path;
    // The computer's stake may be blank at the start because it is drawn. Row 2 stands on the same
    // record with a stake of zero, which keeps its value.
    form.maskEdit(1)->setMaskedText(QStringLiteral("   "));
    form.maskEdit(2)->setMaskedText(QStringLiteral("  0"));
    form.colourBox(1)->setCurrentText(QStringLiteral("Белый"));
    ModalAnswerer answerer;
    form.Button2Click();
    QCOMPARE(answerer.seen.size(), 0); // a blank stake of the computer's is no error
    // The drawn number is aligned to the right like every stake set by the program: 7 becomes two
    // blanks and a 7.
    QCOMPARE(form.maskEdit(1)->maskedText(), QStringLiteral("  7"));
    QCOMPARE(form.maskEdit(1)->text(), QStringLiteral("__7"));
    QVERIFY(form.maskEdit(1)->isReadOnly());
    runToFinish(form);
    // Both rows back white and red wins: 1000 - 7 - 0 = 993. Had row 2 drawn a stake as well, the
    // sum would be 986.
    QCOMPARE(storedPlayers(path)[0].second, Money(9930000));
}

// Three positions can hold texts that are no number. The message quotes all of them, blanks
// included, as the stake has them.
void AppTest::stakeCheckRefusesStart_data()
{
    QTest::addColumn<QString>("stake1");
    QTest::addColumn<QString>("stake2");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank stake") << "   " << " 10" << "'   ' is not a valid floating point value.";
    // Blanks around a number are allowed, as " 10" shows, while one between two digits is not.
    // This row puts the fault into row 2, so the check has to go beyond the first stake.
    QTest::newRow("gap between digits") << " 10" << "1 0" << "'1 0' is not a valid floating point value.";
}

// A stake that is no number stops the start before anything is locked: one box, no timer, and the
// controls of the row still open for a correction.
void AppTest::stakeCheckRefusesStart()
{
    QFETCH(QString, stake1);
    QFETCH(QString, stake2);
    QFETCH(QString, message);
    GameWindow game({{"Alice", "", 10000000}}, {});
    TForm1 &form = game.form;
    form.maskEdit(1)->setMaskedText(QStringLiteral(" 10"));
    form.maskEdit(1)->setCursorPosition(0);
    form.maskEdit(2)->setMaskedText(stake2);
    // stake1 is either blank or the " 10" already set above, so the blank case is the one that
    // still has to be written.
    if (stake1 == QStringLiteral("   "))
        form.maskEdit(1)->setMaskedText(stake1);
    ModalAnswerer answerer;
    form.Button2Click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, message);
    QVERIFY(!game.Timer1.enabled());
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    QVERIFY(form.colourBox(1)->isEnabled());
    // A refused start must not have begun an edit of the player's record.
    QCOMPARE(game.Table1.state(), TTable::State::Browse);
}

// Names typed by hand that are no choice for a bet, each with the full message. The message starts
// with the row's number and ends with the three colours to choose from; an empty box has a wording
// of its own.
void AppTest::colourCheckRefusesStart_data()
{
    QTest::addColumn<int>("player");
    QTest::addColumn<QString>("typed"); // over the colour box's text, all of it selected
    QTest::addColumn<QString>("message");
    const QString choose = QStringLiteral("; выберите \"Белый\", \"Желтый\" или \"Красный\"");
    QTest::newRow("player 1, a colour of no runner") << 1 << "Зеленый" << "Игрок №1: нет таракана \"Зеленый\"" + choose;
    QTest::newRow("player 2, the navy's name") << 2 << "Синий" << "Игрок №2: нет таракана \"Синий\"" + choose;
    QTest::newRow("player 2, a name in English") << 2 << "Red" << "Игрок №2: нет таракана \"Red\"" + choose;
    QTest::newRow("player 1, cleared") << 1 << "" << "Игрок №1: не выбран таракан" + choose;
}

// A colour typed into a colour box that no runner has is refused when
// "Старт" is pressed, naming the row; nothing starts or is stored, and once
// corrected the next Space on "Старт" starts the race.
void AppTest::colourCheckRefusesStart()
{
    QFETCH(int, player);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 1000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    // Row 2 goes to Bob, so row p stands on record p - 1 and the stored cash below can be looked
    // up by the player's number.
    game.Table2.moveTo(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QComboBox *box = form.colourBox(player);
    box->setFocus();
    box->lineEdit()->selectAll();
    // Clears the box first. With an empty `typed` nothing follows, and that is how the cleared
    // case is made.
    QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
    for (QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, box->lineEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(box->currentText(), typed);
    form.startButton()->setFocus();
    ModalAnswerer answerer;
    // Space presses the focused button, the way a player at the keyboard starts a race.
    QTest::keyClick(form.startButton(), Qt::Key_Space);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, message);
    QVERIFY(!game.Timer1.enabled());
    QVERIFY(form.colourBox(1)->isEnabled() && form.colourBox(2)->isEnabled());
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    // The refusal comes before anything is stored, so there is no race in the file and the cash is
    // untouched.
    QCOMPARE(countRows(path, "races"), 0LL);
    QCOMPARE(storedPlayers(path)[player - 1].second, Money(player == 1 ? 10000000 : 1000000));

    box->setCurrentIndex(box->findText(QStringLiteral("Желтый")));
    form.startButton()->setFocus();
    QTest::keyClick(form.startButton(), Qt::Key_Space);
    QVERIFY(game.Timer1.enabled());
    runToFinish(form);
    // The refusal's box and the winner's box. A third would mean that the corrected start was
    // refused again or the settlement failed.
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(countRows(path, "races"), 1LL);
}

// Starts that must be refused for different reasons, each with a stake of 5 typed into the
// computer's row beforehand. From "Старт", Tab goes to the first stake and selects it, so 5
// replaces " 10" and leaves "5  ".
void AppTest::refusedStartKeepsComputerStake_data()
{
    QTest::addColumn<QString>("keys");    // typed from the window's first focus ("Старт"); 'T' is Tab, 'D' Delete
    QTest::addColumn<int>("colourRow");   // the row whose colour box is typed over, 0 for none
    QTest::addColumn<QString>("colour");  // typed over that box's text, all of it selected
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("mend");    // typed from "Старт" to correct it
    QTest::addColumn<QString>("stake2");  // player 2's stake in the race that then starts
    const QString choose = QStringLiteral("; выберите \"Белый\", \"Желтый\" или \"Красный\"");
    QTest::newRow("player 2's colour of no runner")
        << "T5" << 2 << "Синий" << "Игрок №2: нет таракана \"Синий\"" + choose << "" << " 10";
    QTest::newRow("player 1's colour cleared")
        << "T5" << 1 << "" << "Игрок №1: не выбран таракан" + choose << "" << " 10";
    // "T5TD" goes on to the second stake and deletes all of it. To mend it, "TT3" passes the first
    // stake and types 3 into the second, which then reads "3  ". The other rows need no keys to
    // mend, as their fault is a colour.
    QTest::newRow("player 2's stake cleared")
        << "T5TD" << 0 << "" << "'   ' is not a valid floating point value." << "TT3" << "3  ";
}

// "Computer" in row 1 draws its stake only when a race starts: a start that is
// refused leaves the stake typed into row 1 as it was; the corrected start draws.
void AppTest::refusedStartKeepsComputerStake()
{
    QFETCH(QString, keys);
    QFETCH(int, colourRow);
    QFETCH(QString, colour);
    QFETCH(QString, message);
    QFETCH(QString, mend);
    QFETCH(QString, stake2);
    // 7 for every draw: the stake is r(100) = 7 and every speed stays 12, so red wins.
    GameWindow game({{"Computer", "", 10000000}}, {7});
    TForm1 &form = game.form;
    const QString &path = game.path;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Looks up the focused widget anew for every key, because a Tab moves the focus between two of
    // them. A digit's Qt key code equals its character code, so digits need no table; T and D are
    // taken as commands and cannot be typed as letters.
    auto type = [](const QString &typed) {
        for (QChar k : typed)
            QTest::keyClick(QApplication::focusWidget(), k == u'T'   ? Qt::Key_Tab
                                                         : k == u'D' ? Qt::Key_Delete
                                                                     : Qt::Key(k.unicode()));
    };
    // The letters in `keys` are counted from this control, so another first focus would send them
    // elsewhere.
    QCOMPARE(QApplication::focusWidget(), form.startButton());
    type(keys);
    QCOMPARE(form.maskEdit(1)->maskedText(), QStringLiteral("5  "));
    // Row 0 means that no colour is changed and the fault is in a stake.
    if (colourRow) {
        QComboBox *box = form.colourBox(colourRow);
        box->setFocus(Qt::MouseFocusReason);
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        for (QChar c : colour)
            QTest::sendKeyEvent(QTest::Click, box->lineEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(box->currentText(), colour);
    }
    form.startButton()->setFocus(Qt::MouseFocusReason);
    ModalAnswerer answerer;
    QTest::keyClick(form.startButton(), Qt::Key_Space);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, message);
    QVERIFY(!game.Timer1.enabled());
    // This is the point of the test. If the stake were drawn before the other checks, the box
    // would read "  7" here, although no race began.
    QCOMPARE(form.maskEdit(1)->maskedText(), QStringLiteral("5  "));
    QCOMPARE(form.maskEdit(1)->text(), QStringLiteral("5__"));
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    QCOMPARE(countRows(path, "races"), 0LL);

    if (colourRow)
        form.colourBox(colourRow)->setCurrentIndex(form.colourBox(colourRow)->findText(QStringLiteral("Желтый")));
    // The refusal's box has gone; the window is active again, as a window manager makes it.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.startButton()->setFocus(Qt::MouseFocusReason);
    type(mend);
    // Confirms that the mending keys reached row 2's stake before the start is tried again.
    QCOMPARE(form.maskEdit(2)->maskedText(), stake2);
    form.startButton()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(form.startButton(), Qt::Key_Space);
    QVERIFY(game.Timer1.enabled());
    // The corrected start draws, and the drawn 7 takes the place of the typed 5.
    QCOMPARE(form.maskEdit(1)->maskedText(), QStringLiteral("  7"));
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 2);
    // Both rows stand on Computer and lose: 1000 - 7 - 10 = 983 when row 2 keeps its stake, and
    // 1000 - 7 - 3 = 990 when 3 was typed.
    QCOMPARE(storedPlayers(path)[0].second,
             moneyFromUnits(1000) - moneyFromUnits(7) - moneyFromUnits(stake2.trimmed().toInt()));
}

// Controls that stay as they are, are disabled or become read-only during a race, plus one case in
// which the player moves the focus. A disabled control loses the focus by itself, so the form has
// to remember who had it.
void AppTest::focusBackAfterRace_data()
{
    QTest::addColumn<QString>("focus");  // the control with the focus at the start
    QTest::addColumn<bool>("bySpace");   // started with Space on "Старт", else as a click does
    QTest::addColumn<int>("tabs");       // Tab pressed during the race
    QTest::addColumn<QString>("after");  // the control with the focus after the race
    QTest::newRow("Space on Старт") << "Button2" << true << 0 << "Button2";
    QTest::newRow("a colour box, greyed out meanwhile") << "cb2" << false << 0 << "cb2";
    QTest::newRow("a stake, locked meanwhile") << "MaskEdit2" << false << 0 << "MaskEdit2";
    QTest::newRow("a name, never locked") << "DBEdit4" << false << 0 << "DBEdit4";
    // From MaskEdit1, where the lock put it, past MaskEdit2 and the greyed colour boxes.
    QTest::newRow("moved on by the player") << "Button2" << true << 2 << "DBEdit3";
}

// After a race the focus is back on the control that had it at the start,
// so Space on "Старт" starts the next race; not where the player has put it
// meanwhile.
void AppTest::focusBackAfterRace()
{
    QFETCH(QString, focus);
    QFETCH(bool, bySpace);
    QFETCH(int, tabs);
    QFETCH(QString, after);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 1000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto focused = [&form] {
        QWidget *w = QApplication::focusWidget();
        // An editable combo box takes focus through its line edit: name it after the box.
        if (w && qobject_cast<QComboBox *>(w->parentWidget()))
            w = w->parentWidget();
        // No focused widget gives an empty name, which matches none of the expected ones and fails
        // the comparison instead of crashing.
        return w ? w->objectName() : QString();
    };
    auto *start = form.clientArea()->findChild<QWidget *>(focus);
    QVERIFY(start);
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(focused(), focus);
    ModalAnswerer answerer;
    // Space goes through the keyboard and needs "Старт" focused; calling the handler leaves the
    // focus on the control under test, as a click on a button that does not take focus would.
    if (bySpace)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    else
        form.Button2Click();
    QVERIFY(game.Timer1.enabled());
    // Presses Tab on whatever has the focus by then, since starting the race may already have
    // moved it.
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1);
    // The winner's box has gone; the window is active again, as a window manager makes it.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(focused(), after);
    // With the focus back on "Старт", Space has to start a second race without any further step.
    // Two stored races prove that both ran to a settlement.
    if (after == QStringLiteral("Button2")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(game.Timer1.enabled());
        runToFinish(form);
        QCOMPARE(countRows(path, "races"), 2LL);
    }
}

// The keys a player presses from the first focus on, and the two stakes they must leave. A stake
// no key reaches keeps its " 10".
void AppTest::stakeTypedFromKeyboard_data()
{
    QTest::addColumn<QString>("keys"); // typed from the window's first focus; 'T' is Tab
    QTest::addColumn<QString>("stake1");
    QTest::addColumn<QString>("stake2");
    // Tab into a stake selects it all, so what is typed replaces it.
    QTest::newRow("Tab, Tab, 5") << "TT5" << " 10" << "5  ";
    // Typing first empties the selected positions and then writes from the selection's start, so
    // typed digits stand at the left: 4 and 2 give "42 ". A stake set by the program is aligned to
    // the right instead, as " 10" is.
    QTest::newRow("Tab, 7, Tab, 4, 2") << "T7T42" << "7  " << "42 ";
    QTest::newRow("Tab, 0") << "T0" << "0  " << " 10";
}

// The stakes typed as a player does, then "Старт" pressed: the race settles
// exactly those stakes (red wins; both back white and lose them).
void AppTest::stakeTypedFromKeyboard()
{
    QFETCH(QString, keys);
    QFETCH(QString, stake1);
    QFETCH(QString, stake2);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.startButton());
    // Sends each key to the widget focused at that moment, so what follows a Tab lands in the next
    // control. Digits are turned into key codes by their character code.
    for (QChar k : keys)
        QTest::keyClick(QApplication::focusWidget(), k == u'T' ? Qt::Key_Tab : Qt::Key(k.unicode()));
    QCOMPARE(form.maskEdit(1)->maskedText(), stake1);
    QCOMPARE(form.maskEdit(2)->maskedText(), stake2);
    ModalAnswerer answerer;
    QElapsedTimer wall;
    wall.start();
    QTest::mouseClick(form.startButton(), Qt::LeftButton);
    QVERIFY(game.Timer1.enabled());
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1);
    const auto rows = storedPlayers(path);
    // The blank positions are trimmed before the number is read: "42 " is 42, and Bob is left with
    // 958. For the stake "0  " nothing is taken off.
    QCOMPARE(rows[0].second, moneyFromUnits(1000) - moneyFromUnits(stake1.trimmed().toInt()));
    QCOMPARE(rows[1].second, moneyFromUnits(1000) - moneyFromUnits(stake2.trimmed().toInt()));
}

// The two ways to paste: the keyboard shortcut and the entry of the context menu.
void AppTest::lockedStakeRefusesPaste_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+V") << "keys";
    QTest::newRow("context menu") << "menu";
}

// During a race the stakes are locked: a paste into one changes nothing,
// and the race settles the stake it started with.
void AppTest::lockedStakeRefusesPaste()
{
    QFETCH(QString, how);
    GameWindow game({{"Alice", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    ModalAnswerer answerer;
    form.Button2Click();
    // Ten ticks in, the race is well under way and far from its finish.
    for (int i = 0; i < 10; ++i)
        form.Timer1Timer();
    QApplication::clipboard()->setText(QStringLiteral("999"));
    StakeEdit *stake = form.maskEdit(1);
    stake->setFocus();
    // A paste over a selection starts by emptying the selected positions. With all three selected,
    // an entry that was not locked would change in any case, even before the 999 is written.
    stake->selectAll();
    if (how == QStringLiteral("keys"))
        QTest::keySequence(stake, QKeySequence::Paste);
    else
        chooseFromContextMenu(stake, "edit-paste");
    // Both views are compared: the stake the settlement reads and the text on the screen.
    QCOMPARE(stake->maskedText(), QStringLiteral(" 10"));
    QCOMPARE(stake->text(), QStringLiteral("_10"));
    runToFinish(form);
    // Player 1 backed white against red: one stake of 10 lost, twice (both rows on Alice).
    QCOMPARE(storedPlayers(path)[0].second, moneyFromUnits(980));
}

// One seat's record is locked by another process when the race ends. That seat's settlement fails
// with a box while the other seat is paid, and once the lock is gone the next race settles both.
void AppTest::lockedRecordLeavesOtherSettled()
{
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"Alice", "", 10000000}, {"Bob", "", 10000000}});
    // Another copy of the game holds Bob's record in edit.
    int ready[2];
    // The child writes a byte once it has the record, and the parent waits for that byte. Without
    // it the race could finish before the record was locked.
    QVERIFY(pipe(ready) == 0);
    // A process of its own stands for the other copy. It is forked before the form is built,
    // because an SQLite connection must not be used across a fork; the child opens the table for
    // itself.
    const pid_t child = fork();
    if (child == 0) {
        try {
            TTable other("Table1", path.toStdString(), playersShape());
            other.Open();
            other.moveTo(1);
            other.Edit();
            (void)!write(ready[1], "L", 1);
            // Keeps the process alive with the record in edit state until it is killed.
            pause();
        } catch (...) {
        }
        // _exit() ends the child without running the destructors and exit handlers it shares with
        // the parent. Otherwise it would remove the temporary folder and go on with the remaining
        // tests.
        _exit(1);
    }
    char c = 0;
    QCOMPARE(read(ready[0], &c, 1), ssize_t(1));

    // Built directly on the path, since the table had to exist before the form for the other
    // process to open it.
    TForm1 form(path);
    // Every draw gives 1, which keeps all speeds at 12, so red wins on tick 225.
    form.setRandomFactory(scripted({1}));
    TTable &Table2 = Form1Probe::table(form, 2);
    Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    kill(child, SIGKILL);
    // Waits until the process is really gone. Its locks end with it, and the second race below
    // depends on that.
    waitpid(child, nullptr, 0);

    // The winner's box comes first, then one failure, which names Table2 as its source.
    QCOMPARE(answerer.seen.size(), 2);
    QVERIFY2(answerer.seen[1].text.startsWith(QStringLiteral("Table2: ")), qPrintable(answerer.seen[1].text));
    const auto rows = storedPlayers(path);
    // Alice backed red with 10 and gains 20, although the other settlement failed. Bob's sum is
    // untouched.
    QCOMPARE(rows[0].second, Money(10200000));
    QCOMPARE(rows[1].second, Money(10000000));
    QCOMPARE(Table2.state(), TTable::State::Browse);
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    QVERIFY(form.colourBox(2)->isEnabled());
    QCOMPARE(form.cashEdit(2)->text(), QStringLiteral("1000"));
    // The lock died with its holder: the next race settles Bob.
    form.Button2Click();
    runToFinish(form);
    // Now Bob's losing stake is taken off: 1000 - 10 = 990.
    QCOMPARE(storedPlayers(path)[1].second, Money(9900000));
}

// What is in the name edit when the race ends. Two names are refused when the edit is finished,
// each with a box, and the third is accepted without one.
void AppTest::nameBeingTypedDoesNotBlockSettlement_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // player 1's name afterwards
    QTest::addColumn<int>("refusals");
    QTest::newRow("a name another player has") << "Bob" << "Alice" << 1;
    QTest::newRow("an empty name") << "" << "Alice" << 1;
    QTest::newRow("a new name") << "Alicia" << "Alicia" << 0;
}

// A race finishes while player 1 is still typing a name: the winner's box
// takes the focus, which finishes the edit (a refused name goes back), and
// then both settle. No name typed during a race keeps a player from paying.
void AppTest::nameBeingTypedDoesNotBlockSettlement()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(int, refusals);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 10000000}}); // red wins; white loses
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    QVERIFY(game.show());
    ModalAnswerer answerer;
    form.Button2Click();
    TDBEdit *edit = form.nameEdit(1);
    edit->setFocus();
    edit->selectAll();
    // Empties the edit before typing, so the row with no text ends with an empty name still being
    // edited.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    // Proves that the edit is open as the race runs towards its finish; without this the test
    // would pass without meeting the case it is about.
    QCOMPARE(game.Table1.state(), TTable::State::Edit);
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1 + refusals);
    const auto rows = storedPlayers(path);
    // Name and cash are compared together. The stake of 10 is taken from the record under either
    // name, so a rename accepted at the last moment does not lose the settlement.
    QCOMPARE(rows[0], (QPair<QString, Money>(stored, moneyFromUnits(990))));
    QCOMPARE(rows[1], (QPair<QString, Money>(QStringLiteral("Bob"), moneyFromUnits(990))));
    QCOMPARE(edit->text(), stored);
    QCOMPARE(game.Table1.state(), TTable::State::Browse);
}

// Faults that stop one settlement, both, or the recording of the race, with the rows that may then
// exist. The race is stored with the first settlement that succeeds.
void AppTest::raceRecordedWithFirstSettlement_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("errors"); // boxes after the winner's
    QTest::addColumn<int>("races");
    QTest::addColumn<QStringList>("bets"); // players, in order
    QTest::addColumn<int>("cash1");
    QTest::addColumn<int>("cash2");
    // Alice backs red and wins 20, Bob backs white and pays 10.
    QTest::newRow("none") << "" << 0 << 1 << QStringList{"Alice", "Bob"} << 1020 << 990;
    // Alice's settlement fails, so the race is stored with Bob's. There is one race, and the only
    // bet in the file is his.
    QTest::newRow("player 1's record locked") << "lock 1" << 1 << 1 << QStringList{"Bob"} << 1000 << 990;
    QTest::newRow("both records locked") << "lock both" << 2 << 0 << QStringList{} << 1000 << 1000;
    QTest::newRow("the race cannot be recorded") << "no races" << 2 << 0 << QStringList{} << 1000 << 1000;
}

// Money moves for a race exactly when the race and the bet are stored with it.
void AppTest::raceRecordedWithFirstSettlement()
{
    QFETCH(QString, fault);
    QFETCH(int, errors);
    QFETCH(int, races);
    QFETCH(QStringList, bets);
    QFETCH(int, cash1);
    QFETCH(int, cash2);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    // Another window's cursors hold the records in edit.
    TTable other1("Table1", path.toStdString(), playersShape()), other2("Table2", path.toStdString(), playersShape());
    other1.Open();
    other2.Open();
    // Matches both "lock 1" and "lock both"; the second record is added by the next condition.
    if (fault.startsWith(QStringLiteral("lock")))
        other1.Edit();
    if (fault == QStringLiteral("lock both")) {
        other2.moveTo(1);
        other2.Edit();
    }
    if (fault == QStringLiteral("no races")) {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
        // A trigger that aborts each insert into races, so that recording fails while the players
        // table can still be written. If the cash were stored apart from the race, it would have
        // changed here.
        db.exec("CREATE TRIGGER no_races BEFORE INSERT ON races BEGIN SELECT RAISE(ABORT, 'no room for races'); END");
    }
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1 + errors);
    QCOMPARE(countRows(path, "races"), qint64(races));
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement select(db, "SELECT Player FROM bets ORDER BY Id");
    QStringList stored;
    while (select.step())
        stored << QString::fromStdString(select.columnText(0));
    // Comparing the names covers how many bets were stored and their order in one step.
    QCOMPARE(stored, bets);
    const auto rows = storedPlayers(path);
    QCOMPARE(rows[0].second, moneyFromUnits(cash1));
    QCOMPARE(rows[1].second, moneyFromUnits(cash2));
}

// The second schema has no constraints at all. On it a settlement that wrote to the wrong place
// could add an empty record without an error, which the shipped table might refuse.
void AppTest::busyTableKeepsRowsOnTheirRecords_data()
{
    QTest::addColumn<QString>("schema");
    QTest::newRow("shipped schema") << "";
    QTest::newRow("columns allow NULL") << "CREATE TABLE players (Name TEXT, Password TEXT, Cash INTEGER)";
}

// Another program holds the file's write lock past the settlement's wait
// through a whole finish: both settlements fail, one box each, the rows stay
// on their records, and the next race settles those records, creating none.
void AppTest::busyTableKeepsRowsOnTheirRecords()
{
    QFETCH(QString, schema);
    // Shortens the waits for as long as this scope lasts, as the test has to sit through a
    // settlement that gives up.
    const TimeoutsScope quick(TimeoutsScope::quick());
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 10000000}}, {1}, GameWindow::Dialogs::None,
                    schema.toStdString()); // red wins; both back white
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    ModalAnswerer answerer;
    form.Button2Click();
    // One tick short of the 225 that a race takes here, so the lock taken next covers the
    // finishing tick and nothing before it.
    for (int i = 0; i < 224; ++i)
        form.Timer1Timer();
    {
        SqliteDb locker(path.toStdString(), SQLITE_OPEN_READWRITE);
        // An exclusive transaction on a file with a rollback journal bars other connections from
        // reading as well as writing, so neither the settlement nor the re-read after it can get
        // at the table.
        locker.exec("BEGIN EXCLUSIVE");
        runToFinish(form);
        locker.exec("ROLLBACK");
    }
    // The winner, then one box per seat, naming its player, after the wait;
    // the re-read adds none.
    QCOMPARE(answerer.seen.size(), 3);
    const QString players[] = {QStringLiteral("'Alice'"), QStringLiteral("'Bob'")};
    for (int i = 1; i < 3; ++i) {
        // Box 0 is the winner's, so box i belongs to player i - 1 in the list of names.
        const QString &text = answerer.seen[i].text;
        QVERIFY2(text.contains(QStringLiteral("The table is busy")) && text.contains(players[i - 1]) &&
                     text.contains(QStringLiteral("was not stored")),
                 qPrintable(text));
    }
    // A row that could not re-read its table must stay where it was. Falling back to record 0
    // would make the next race charge Alice for Bob's stake.
    QCOMPARE(game.Table1.recNo(), 0);
    QCOMPARE(game.Table2.recNo(), 1);
    QCOMPARE(form.nameEdit(1)->text(), QStringLiteral("Alice"));
    QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Bob"));
    QCOMPARE(countRows(path, "races"), 0LL);
    QCOMPARE(countRows(path, "bets"), 0LL);

    form.Button2Click();
    runToFinish(form);
    // One more box, the second race's winner, and no failure.
    QCOMPARE(answerer.seen.size(), 4);
    const auto rows = storedPlayers(path);
    // Still two records: the settlements changed existing ones.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QPair<QString, Money>(QStringLiteral("Alice"), moneyFromUnits(990))));
    QCOMPARE(rows[1], (QPair<QString, Money>(QStringLiteral("Bob"), moneyFromUnits(990))));
    QCOMPARE(form.cashEdit(1)->text(), QStringLiteral("990"));
    QCOMPARE(form.cashEdit(2)->text(), QStringLiteral("990"));
}

// Another copy holds the record both rows settle (an open-file-description
// lock on its byte, as a copy's Edit takes it) until 300 ms into the wait:
// the settlement waits with the window alive under a wait cursor, "Старт"
// greyed, keys and a close put off or dropped, and is stored once the lock goes.
void AppTest::settlementWaitKeepsWindowAlive()
{
    // Other waits stay short, but the settlement may wait 5 seconds, far longer than the 300 ms
    // for which the record is held. It therefore has to succeed by waiting and not by chance.
    Timeouts bounds = TimeoutsScope::quick();
    bounds.settlementWait = std::chrono::milliseconds(5000);
    const TimeoutsScope wait(bounds);
    GameWindow game({{"Alice", "", 10000000}}); // red wins; both back white
    TForm1 &form = game.form;
    const QString &path = game.path;
    form.show();
    // The question on closing is answered with "&No", so the window is still there for the checks
    // at the end.
    ModalAnswerer answerer([](const ModalAnswerer::Seen &box) {
        return box.title == QStringLiteral("Confirm") ? QStringLiteral("&No") : QStringLiteral("OK");
    });
    // The lock file lies beside the table, named after its canonical path. The test has to build
    // the very same name, as a lock on another file would hold up nobody.
    const QByteArray lockFile = (QFileInfo(path).canonicalFilePath() + QStringLiteral("-lock")).toLocal8Bit();
    int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    // Zero-initialised on purpose: an open-file-description lock is refused unless l_pid is 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1; // Alice's rowid
    fl.l_len = 1;
    // Such a lock belongs to the open file and not to the process. Taken through a descriptor of
    // its own, it therefore stands in the way of the form even though both are in this process; an
    // ordinary record lock would not.
    QVERIFY(::fcntl(fd, F_OFD_SETLK, &fl) == 0);

    // The starting values are the opposite of what is expected. If the observer below never runs,
    // the checks fail instead of passing on untouched variables.
    bool sawWaitCursor = false, startEnabled = true, closed = true, observed = false;
    int boxesDuringWait = -1;
    // Once the wait has begun (its cursor is up): what a person sees and does
    // meanwhile; the lock goes 300 ms later.
    QTimer watch;
    // Polls every 10 ms for the wait cursor and acts once. The callback can run at all only if the
    // settlement keeps processing timers while it waits, which is part of what is tested.
    connect(&watch, &QTimer::timeout, &form, [&] {
        if (observed || !QApplication::overrideCursor())
            return;
        // Set before anything else, because the key clicks and close() below may process events
        // and bring the timer back in here.
        observed = true;
        sawWaitCursor = QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        startEnabled = form.startButton()->isEnabled();
        QTest::keyClicks(form.nameEdit(1), QStringLiteral("Mallory"));
        QTest::keyClick(form.nameEdit(1), Qt::Key_Return);
        closed = form.close();
        // Counted right after the close request: a 2 here would mean that the closing question had
        // opened in the middle of the settlement.
        boxesDuringWait = int(answerer.seen.size());
        // Closing the descriptor drops the lock. exchange() leaves -1 behind, so the clean-up
        // after the race does not close the same number twice.
        QTimer::singleShot(300, &form, [&] { ::close(std::exchange(fd, -1)); });
    });
    watch.start(10);
    QElapsedTimer clock;
    clock.start();
    form.Button2Click();
    runToFinish(form);
    const qint64 took = clock.elapsed();
    // Covers the case in which the observer never came to release the lock.
    if (fd >= 0)
        ::close(fd);
    QVERIFY2(observed, "the settlement did not wait");
    QVERIFY(took >= 300);
    QVERIFY(sawWaitCursor);
    QVERIFY(!startEnabled);
    QVERIFY(!closed);
    QCOMPARE(boxesDuringWait, 1); // the winner's; the close's question waits for the settlement
    QVERIFY(form.isVisible());
    // The wait cursor must be taken off again; one that stayed would cover the whole application.
    QVERIFY(!QApplication::overrideCursor());
    // Both seats settled once the lock went; the keys typed meanwhile renamed nobody.
    QCOMPARE(storedPlayers(path).at(0), (QPair<QString, Money>(QStringLiteral("Alice"), moneyFromUnits(980))));
    // One race for both bets, although the settlements had to wait.
    QCOMPARE(countRows(path, "races"), 1LL);
    QCOMPARE(form.nameEdit(1)->text(), QStringLiteral("Alice"));
    // The close asked for meanwhile comes after the settlement, with its question.
    QTRY_COMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Information"));
    QCOMPARE(answerer.seen[1].title, QStringLiteral("Confirm"));
    QVERIFY(form.isVisible());
}

// The file and its folder are made read-only for one race. Each seat reports its failure, nothing
// in the file changes, and after the permissions are back the next race settles as usual.
void AppTest::readOnlyFileLeavesGameUsable()
{
    GameWindow game({{"Alice", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    const QByteArray before = fileBytes(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // The folder as well as the file: SQLite creates its journal beside the database, and other
    // files of the game may be created there too.
    QFile::setPermissions(game.dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    // Root ignores permissions; check them as nobody would.
    const int oldFsuid = setfsuid(65534);
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    // Put back before the first check, because a failing QCOMPARE leaves the function at once and
    // the following tests would run as that user.
    setfsuid(oldFsuid);
    // The folder must be writable again for the second race and for QTemporaryDir to remove it.
    QFile::setPermissions(game.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    // The winner, then one error per player; the race goes with its first
    // settlement, so nothing else fails.
    QCOMPARE(answerer.seen.size(), 3);
    QVERIFY2(answerer.seen[1].text.startsWith(QStringLiteral("Table1: ")), qPrintable(answerer.seen[1].text));
    QVERIFY2(answerer.seen[2].text.startsWith(QStringLiteral("Table2: ")), qPrintable(answerer.seen[2].text));
    // Compares every byte, so a partly written page or a changed header is noticed as well as a
    // changed sum.
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(game.Table1.state(), TTable::State::Browse);
    QCOMPARE(form.cashEdit(1)->text(), QStringLiteral("1000"));
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    // Writable again: the game goes on and settles.
    form.Button2Click();
    runToFinish(form);
    // Both rows stand on Alice and lose 10 each: 1000 - 20 = 980. The failed race has left nothing
    // to catch up on.
    QCOMPARE(storedPlayers(path)[0].second, Money(9800000));
}

// Ways to start something else over a running race: the two controls, the handler called from code
// past the greyed button, and a replay.
void AppTest::raceCannotBeDropped_data()
{
    QTest::addColumn<QString>("press");
    QTest::newRow("Старт clicked") << "start";
    QTest::newRow("Старт from code") << "Button2Click";
    QTest::newRow("Игра → Новая") << "new";
    QTest::newRow("a replay asked for") << "replay";
}

// Once started, a race runs to its finish and settles, whatever is pressed.
void AppTest::raceCannotBeDropped()
{
    QFETCH(QString, press);
    GameWindow game({{"Alice", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    auto *newGame = form.findChild<QAction *>("N2");
    QVERIFY(form.startButton()->isEnabled());
    QVERIFY(newGame->isEnabled());
    ModalAnswerer answerer;
    form.Button2Click();
    for (int i = 0; i < 50; ++i)
        form.Timer1Timer();
    // Both controls are greyed during a race, but two of the ways below do not pass through them,
    // so the handlers have to refuse as well.
    QVERIFY(!form.startButton()->isEnabled());
    QVERIFY(!newGame->isEnabled());
    const Race before = form.race();
    if (press == QStringLiteral("start"))
        QTest::mouseClick(form.startButton(), Qt::LeftButton);
    else if (press == QStringLiteral("Button2Click"))
        form.Button2Click();
    else if (press == QStringLiteral("new"))
        newGame->trigger();
    else
        form.replay(12345);
    // A new race or a replay would begin again at tick 0 with its own angles. The same tick and
    // angle show that the running race was kept.
    QCOMPARE(form.race().tick, 50);
    QCOMPARE(form.race().Runners[0].Angle, before.Runners[0].Angle);
    QVERIFY(game.Timer1.enabled());
    QVERIFY(form.maskEdit(1)->isReadOnly());
    runToFinish(form);
    QCOMPARE(form.race().tick, 225);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Красный таракан выйграл."));
    // Both rows stand on Alice, who backed white twice.
    QCOMPARE(storedPlayers(path)[0].second, Money(9800000));
    QCOMPARE(countRows(path, "races"), 1LL);
    QVERIFY(form.startButton()->isEnabled());
    QVERIFY(newGame->isEnabled());
    // After the finish "Старт" starts the next race.
    QTest::mouseClick(form.startButton(), Qt::LeftButton);
    QVERIFY(game.Timer1.enabled());
    QCOMPARE(form.race().tick, 0);
    // The second race was started just to see that it can be; its timer is stopped so that no tick
    // fires while the window is taken down.
    game.Timer1.setEnabled(false);
}

// Adds a player and deletes one through the menu's dialogs, then checks the file and the main
// window's cursors. Both rows must follow, since the dialogs work on the same table.
void AppTest::addAndDeleteThroughMenu()
{
    GameWindow game({{"Computer", "", 10000000}, {"Bob", "", 5000000}}, {}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    // Read by the handler each time a prompt opens, so the one handler can give a wrong password
    // first and the right one later.
    QString passwordToGive = QStringLiteral("секрет");
    // The first argument answers message boxes, here by default; the second drives dialogs by
    // their object name. A dialog that is not expected is rejected, so it cannot block the test.
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() == QStringLiteral("TForm2")) {
            auto *name = d->findChild<TDBEdit *>("DBEdit1");
            name->selectAll();
            QTest::keyClicks(name, "Dave");
            d->findChild<QLineEdit *>("DBEdit2")->setText(QStringLiteral("секрет"));
            clickIn(d, "Button1");
        } else if (d->objectName() == QStringLiteral("TForm3")) {
            // Delete the selected row (Bob's), then leave.
            auto *grid = d->findChild<QTableView *>("DBGrid1");
            // Row 1 of the grid is Bob, as the grid lists the records in the table's order. Making
            // the cell current also moves the dialog's cursor to that record.
            grid->setCurrentIndex(grid->model()->index(1, 0));
            clickIn(d, "Button1");
            clickIn(d, "Button2");
        } else if (auto *prompt = qobject_cast<QInputDialog *>(d)) {
            prompt->setTextValue(passwordToGive);
            prompt->accept();
        } else {
            d->reject();
        }
    });
    form.findChild<QAction *>("N3")->trigger();
    const auto rows = storedPlayers(path);
    QCOMPARE(rows.size(), 3);
    // A new player starts with 1000 and is stored after the existing ones.
    QCOMPARE(rows[2], (QPair<QString, Money>(QStringLiteral("Dave"), Money(10000000))));
    QCOMPARE(game.Table1.rowsInList(), 3); // the main cursors re-read at once

    // Deleting Bob asks Bob's password: a wrong one keeps him.
    passwordToGive = QStringLiteral("wrong");
    form.findChild<QAction *>("N4")->trigger();
    // Still three, Dave included: the wrong password deleted nobody.
    QCOMPARE(storedPlayers(path).size(), 3);
    QVERIFY(answerer.seen.size() >= 1);
    QCOMPARE(answerer.seen.last().text, QStringLiteral("Неверный пароль"));
    // Bob was created without a password, so an empty answer is the right one.
    passwordToGive = QString();
    form.findChild<QAction *>("N4")->trigger();
    QCOMPARE(storedPlayers(path).size(), 2);
    // Player 2 stood on Bob: the row goes back to the first record.
    QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Computer"));
    QCOMPARE(form.nameEdit(1)->text(), QStringLiteral("Computer"));
    // Twice for two deletions: the dialog opened for the refused attempt and again for the one
    // that went through.
    QCOMPARE(answerer.dialogs.count(QStringLiteral("TForm3")), 2);
}

// Each way of deleting is tried on a middle and on the last record. After a middle one is gone its
// number belongs to the next player, and after the last one is gone the number is out of range, so
// a row that kept its number would fail differently.
void AppTest::deletedPlayerLosesSeat_data()
{
    QTest::addColumn<QString>("how"); // "menu": the delete dialog; "other": another copy of the game
    QTest::addColumn<int>("player");
    QTest::addColumn<int>("row");     // the record the player's row stands on, and which is deleted
    QTest::newRow("menu, player 2 on a middle record") << "menu" << 2 << 1;
    QTest::newRow("menu, player 1 on the last record") << "menu" << 1 << 2;
    QTest::newRow("other copy, player 2 on a middle record") << "other" << 2 << 1;
    QTest::newRow("other copy, player 1 on the last record") << "other" << 1 << 2;
}

// A row whose player is deleted goes back to the first record, and the
// next race settles that record, not a neighbour's.
void AppTest::deletedPlayerLosesSeat()
{
    QFETCH(QString, how);
    QFETCH(int, player);
    QFETCH(int, row);
    GameWindow game({{"Ann", "", 10000000}, {"Bob", "", 10000000}, {"Eve", "", 10000000}}, {1},
                    GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    const QString &path = game.path;
    // The cursor of the row under test. The other cursor stays on Ann, the first record.
    TTable &seat = player == 1 ? game.Table1 : game.Table2;
    seat.moveTo(row);
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() == QStringLiteral("TForm3")) {
            auto *grid = d->findChild<QTableView *>("DBGrid1");
            grid->setCurrentIndex(grid->model()->index(row, 0));
            clickIn(d, "Button1");
            clickIn(d, "Button2");
        } else if (auto *prompt = qobject_cast<QInputDialog *>(d)) {
            // All three players have empty passwords, so the prompt is answered with an empty
            // text.
            prompt->setTextValue(QString());
            prompt->accept();
        } else {
            d->reject();
        }
    });
    if (how == QStringLiteral("menu")) {
        form.findChild<QAction *>("N4")->trigger();
    } else {
        TTable other("Table1", path.toStdString(), playersShape());
        other.Open();
        other.moveTo(row);
        // Deleted through a cursor that the window knows nothing about, so the form finds out only
        // when it next goes to the table.
        other.Delete();
        form.Button2Click(); // the settlement fails on the record gone; the re-read moves the row
        runToFinish(form);
    }
    QCOMPARE(storedPlayers(path).size(), 2);
    QCOMPARE(form.nameEdit(player)->text(), QStringLiteral("Ann"));
    QCOMPARE(seat.recNo(), 0);
    // Read after the deletion, because in the "other" case a race has already been run and Ann has
    // paid for her row.
    const auto before = storedPlayers(path);
    form.colourBox(player)->setCurrentText(QStringLiteral("Белый"));
    form.Button2Click();
    runToFinish(form);
    const auto after = storedPlayers(path);
    // Only the first record paid: both rows now stand on it.
    QCOMPARE(after[0].second, before[0].second - moneyFromUnits(20));
    // The remaining neighbour, who may now have the deleted record's number, must not have paid
    // for a seat that is not theirs.
    QCOMPARE(after[1].second, before[1].second);
}

// Taking a seat for a player with a password: a wrong one leaves the row as it was, the right one
// seats the player with name and cash. Row 1 is not involved and must stay on Computer.
void AppTest::changePlayerNeedsPassword()
{
    // Kept in a variable because the table's record is built from its c_str(), which has to stay
    // valid for that call.
    const std::string hash = hashPassword("long password 123");
    GameWindow game({{"Computer", "", 10000000}, {"Eve", hash.c_str(), 3000000}}, {}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    Windows &w = game.windows;
    QString typed;
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() != QStringLiteral("TForm4")) {
            d->reject();
            return;
        }
        auto *names = d->findChild<QComboBox *>("cb1");
        QStringList listed;
        for (int i = 0; i < names->count(); ++i)
            listed << names->itemText(i);
        // Leaves the list on the dialog as a property. The handler runs while the dialog is open,
        // and the test can compare the list once the dialog is closed.
        d->setProperty("listed", listed);
        names->setCurrentText(QStringLiteral("Eve"));
        d->findChild<QLineEdit *>("Edit1")->setText(typed);
        clickIn(d, "Button1");
        // After a refusal the dialog stays open. Unless it is left here, the call that opened it
        // would not return.
        if (d->isVisible())
            clickIn(d, "Button2"); // refused: leave with "Отмена"
    });
    // The beginning of the right password, so a comparison that stopped at the shorter length
    // would let it through.
    typed = QStringLiteral("long password");
    QTest::mouseClick(form.findChild<QPushButton *>("Button3"), Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Computer"));
    QCOMPARE(w.Form4->property("listed").toStringList(), (QStringList{"Computer", "Eve"}));

    typed = QStringLiteral("long password 123");
    QTest::mouseClick(form.findChild<QPushButton *>("Button3"), Qt::LeftButton);
    QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Eve"));
    // 3000000 is 300, Eve's own cash: the whole row moved to her record, not just the name.
    QCOMPARE(form.cashEdit(2)->text(), QStringLiteral("300"));
    QCOMPARE(form.nameEdit(1)->text(), QStringLiteral("Computer"));
}

// Little scripts for the rule on seats and passwords. `players` sets up the table, `steps` is what
// is done, and the remaining columns are what must stand in the window, in the file and in the
// boxes afterwards. Every player starts with 1000 and a stake is 10, so 980 means two lost stakes
// on one record.
void AppTest::seatRule_data()
{
    QTest::addColumn<QString>("players"); // "Name:password,…", a password stored hashed, none after ':' empty
    QTest::addColumn<QString>("steps");   // "; " between steps, see seatRule
    QTest::addColumn<QString>("rows");    // both rows' players afterwards, a locked row's with " (locked)"
    QTest::addColumn<QString>("stored");  // "Name=cash,…" afterwards
    QTest::addColumn<QStringList>("boxes");

    const QString won = QStringLiteral("Красный таракан выйграл.");
    const QString wrong = QStringLiteral("Неверный пароль");
    // The message of a refused start, with the number of the row and the player whose password was
    // not given. Row 1 is named first when both are locked.
    auto refused = [](int row, const char *name) {
        return QStringLiteral("Игрок №%1: нужен пароль игрока \"%2\"; нажмите \"Смена\" и введите его.")
            .arg(row)
            .arg(QString::fromUtf8(name));
    };
    const QString gone = QStringLiteral("Record/key deleted.");
    // A settlement's failure names whose result it was.
    auto notStored = [](const char *name) {
        return QStringLiteral(" The result of the race for '%1' was not stored.").arg(QString::fromUtf8(name));
    };
    const QString noRename =
        QStringLiteral("Игрока с паролем не переименовать, пока его пароль не введён; нажмите \"Смена\".");

    // The first record has a password, so both rows pass it over at start-up and take Bob. Both
    // back white and lose, which leaves him 980.
    QTest::newRow("start-up, a protected first record, a free one after")
        << "Анна:secret,Bob:" << "start" << "Bob,Bob" << "Анна=1000,Bob=980" << QStringList{won};
    QTest::newRow("start-up, only protected players: Старт refused")
        << "Анна:secret,Борис:pw" << "start" << "Анна (locked),Анна (locked)" << "Анна=1000,Борис=1000"
        << QStringList{refused(1, "Анна")};
    // The locked edits ignore what is typed, so the first two steps change nothing and show
    // nothing. The third goes round the edit to the cursor, and the post itself is refused; that
    // gives the one message.
    QTest::newRow("the name edit renames no locked row")
        << "Анна:secret" << "rename 1 Thief; rename 2 Thief; post-rename 2 Thief" << "Анна (locked),Анна (locked)"
        << "Анна=1000" << QStringList{noRename};
    // Each player is tried with the other's password, so a password that is merely valid for
    // somebody does not open a seat.
    QTest::newRow("a wrong password at Смена unlocks nothing")
        << "Анна:secret,Борис:pw" << "change 1 Анна pw; change 2 Борис secret; start"
        << "Анна (locked),Анна (locked)" << "Анна=1000,Борис=1000" << QStringList{wrong, wrong, refused(1, "Анна")};
    QTest::newRow("Смена for one row: Старт names the other")
        << "Анна:secret,Борис:pw" << "change 1 Анна secret; start" << "Анна,Анна (locked)"
        << "Анна=1000,Борис=1000" << QStringList{refused(2, "Анна")};
    // Once its password was given, a row can be renamed. The seat has to stay open under the new
    // name, or the start that follows would be refused.
    QTest::newRow("Смена with their passwords, then the race settles them")
        << "Анна:secret,Борис:pw" << "change 1 Анна secret; change 2 Борис pw; rename 1 Anya; start"
        << "Anya,Борис" << "Anya=990,Борис=990" << QStringList{won};
    // Eve has no password, so the trailing space of the step stands for an empty one. The wrong
    // password in the dialog then puts row 1 back on Bob, the first free player, and both stakes
    // come off him.
    QTest::newRow("a wrong password in the password dialog: back to the first free player")
        << "Анна:secret,Bob:,Eve:" << "change 1 Eve ; psw 1 nope; start" << "Bob,Bob" << "Анна=1000,Bob=980,Eve=1000"
        << QStringList{won};
    QTest::newRow("the seated player deleted, a free one left")
        << "Анна:secret,Bob:,Eve:" << "change 2 Eve ; delete Eve ; start" << "Bob,Bob" << "Анна=1000,Bob=980"
        << QStringList{won};
    QTest::newRow("the seated player deleted, none free left")
        << "Анна:secret,Bob:" << "delete Bob ; start" << "Анна (locked),Анна (locked)" << "Анна=1000"
        << QStringList{refused(1, "Анна")};
    // The first start still goes ahead, as the window does not know yet that Bob is gone; both
    // settlements then fail and the rows go to the locked record that is left. The second start is
    // refused for row 1.
    QTest::newRow("the seated player deleted by another copy")
        << "Анна:secret,Bob:" << "gone Bob; start; start" << "Анна (locked),Анна (locked)" << "Анна=1000"
        << QStringList{won, "Table1: " + gone + notStored("Bob"), "Table2: " + gone + notStored("Bob"),
                       refused(1, "Анна")};
}

// A row holds a player with a password only once it was typed for that row.
// Steps: start (Старт, the race run out); change ROW NAME PASSWORD (Смена:
// the name picked, the password typed, ОК); delete NAME PASSWORD (the delete
// dialog); psw ROW PASSWORD (the password dialog for the row, OK); gone
// NAME (another copy deletes the player); rename ROW TEXT
// (typed into the row's name edit, Enter); post-rename ROW TEXT (the rename
// posted past the edit, its refusal kept among the boxes).
void AppTest::seatRule()
{
    QFETCH(QString, players);
    QFETCH(QString, steps);
    QFETCH(QString, rows);
    QFETCH(QString, stored);
    QFETCH(QStringList, boxes);

    std::vector<PlayerRecord> records;
    for (const QString &p : players.split(',')) {
        // Takes everything after the first colon, and nothing after it means a free player.
        const std::string password = p.section(':', 1).toStdString();
        // An empty password is stored as it is and not hashed: the empty field is what marks a
        // player who needs none.
        records.push_back({p.section(':', 0, 0).toStdString(), password.empty() ? "" : hashPassword(password),
                           moneyFromUnits(1000)});
    }
    GameWindow game(records, {1}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());

    // Set by each step just before it opens a dialog, and read by the handler through its
    // references.
    QString pick, typed;
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() == QStringLiteral("TForm4")) {
            d->findChild<QComboBox *>("cb1")->setCurrentText(pick);
            d->findChild<QLineEdit *>("Edit1")->setText(typed);
            clickIn(d, "Button1");
            if (d->isVisible())
                clickIn(d, "Button2");
        } else if (d->objectName() == QStringLiteral("Tpsw")) {
            d->findChild<QLineEdit *>("Password")->setText(typed);
            clickIn(d, "OKBtn");
        } else if (d->objectName() == QStringLiteral("TForm3")) {
            auto *grid = d->findChild<QTableView *>("DBGrid1");
            // Finds the player by the name shown in the grid, because the number of the record
            // changes as others are deleted.
            for (int r = 0; r < grid->model()->rowCount(); ++r)
                if (grid->model()->index(r, 0).data().toString() == pick)
                    grid->setCurrentIndex(grid->model()->index(r, 0));
            clickIn(d, "Button1");
            clickIn(d, "Button2");
        } else if (auto *prompt = qobject_cast<QInputDialog *>(d)) {
            prompt->setTextValue(typed);
            prompt->accept();
        } else {
            d->reject();
        }
    });
    QStringList refusals;
    // Steps are parted by a semicolon and a space. "delete Bob ; start" therefore leaves "delete
    // Bob " with its trailing space, and the password read after it is empty.
    for (const QString &step : steps.split(QStringLiteral("; "))) {
        const QString verb = step.section(' ', 0, 0);
        // Zero for the steps whose second word is a name; they do not use it.
        const int row = step.section(' ', 1, 1).toInt();
        if (verb == QStringLiteral("start")) {
            QTest::mouseClick(form.startButton(), Qt::LeftButton);
            // A refused start leaves the timer off. Running to the finish then would wait for a
            // race that never began.
            if (game.Timer1.enabled())
                runToFinish(form);
        } else if (verb == QStringLiteral("change")) {
            pick = step.section(' ', 2, 2);
            // Everything from the fourth word on, so a password may contain spaces.
            typed = step.section(' ', 3);
            QTest::mouseClick(form.findChild<QPushButton *>(row == 1 ? "Button1" : "Button3"), Qt::LeftButton);
        } else if (verb == QStringLiteral("psw")) {
            typed = step.section(' ', 2);
            if (row == 1)
                form.dbcb1Click();
            else
                form.dbcb2Click();
        } else if (verb == QStringLiteral("delete")) {
            pick = step.section(' ', 1, 1);
            typed = step.section(' ', 2);
            form.findChild<QAction *>("N4")->trigger();
        } else if (verb == QStringLiteral("gone")) {
            // Goes to the table through a separate connection, so no cursor of the window is told
            // about the change.
            openConnection(DatabaseLocation(path.toStdString()))
                ->exec("DELETE FROM players WHERE Name = '" + step.section(' ', 1).toStdString() + "'");
        } else if (verb == QStringLiteral("rename")) {
            TDBEdit *edit = form.nameEdit(row);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, step.section(' ', 2));
            QTest::keyClick(edit, Qt::Key_Return);
        } else if (verb == QStringLiteral("post-rename")) {
            TTable &t = row == 1 ? game.Table1 : game.Table2;
            try {
                t.Edit();
                t.setFieldText(kNameField, step.section(' ', 2).toStdString());
                t.Post();
            } catch (const EDatabaseError &e) {
                // The full stop is added because the error box adds one to its messages, which
                // lets both kinds be compared with the same expected texts.
                refusals << QString::fromStdString(e.what()) + u'.';
            }
            // Whether the post was refused or not, the cursor is taken out of edit state, so that
            // the record is not held for the steps after it.
            t.Cancel();
        } else {
            // A misspelt step fails the row instead of being skipped and leaving a test that
            // checks less than it says.
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    QStringList shown;
    for (int p : {1, 2}) {
        const bool locked = form.seat(p).locked();
        shown << form.nameEdit(p)->text() + (locked ? QStringLiteral(" (locked)") : QString());
        // A locked row takes no stake, colour or name, and the note says which row it is.
        QCOMPARE(form.maskEdit(p)->isReadOnly(), locked);
        QCOMPARE(form.colourBox(p)->isEnabled(), !locked);
        QCOMPARE(form.nameEdit(p)->isReadOnly(), locked);
        if (locked)
            QVERIFY2(form.seatNote()->toolTip().contains(p == 1 ? QStringLiteral("№1") : QStringLiteral("№2")),
                     qPrintable(form.seatNote()->toolTip()));
    }
    // One note serves both rows and is visible as soon as either is locked; the expected text in
    // `rows` tells whether one is.
    QCOMPARE(form.seatNote()->isVisible(), rows.contains(QStringLiteral("(locked)")));
    QCOMPARE(shown.join(','), rows);
    QStringList file;
    for (const auto &[name, cash] : storedPlayers(path))
        file << name + u'=' + QString::fromStdString(moneyToText(cash));
    QCOMPARE(file.join(','), stored);
    QStringList seen;
    for (const auto &box : answerer.seen)
        seen << box.text;
    // Boxes first and refusals after them. The order between the two kinds is not kept, so a
    // script that produced both would have to list them this way.
    QCOMPARE(seen + refusals, boxes);
}

// The last row closes the dialog while the right password is still being checked. The result that
// arrives later must not seat the player.
void AppTest::passwordCheckedWhileRacing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("closeMidCheck");
    QTest::addColumn<QString>("seat");    // player 1's name afterwards
    QTest::addColumn<QStringList>("seen"); // the boxes shown
    QTest::newRow("right password") << "long password 123" << false << "Eve" << QStringList();
    QTest::newRow("wrong password") << "long password" << false << "Computer" << QStringList{"Неверный пароль"};
    QTest::newRow("closed while checking") << "long password 123" << true << "Computer" << QStringList();
}

// "Смена" during a race on a player whose hash takes about half a second to
// check: the race goes on while it is checked, the result lands, and "ОК"
// pressed twice checks once.
void AppTest::passwordCheckedWhileRacing()
{
    QFETCH(QString, typed);
    QFETCH(bool, closeMidCheck);
    QFETCH(QString, seat);
    QFETCH(QStringList, seen);
    // A hash that takes long to check, so there is time to press the button again, to close the
    // dialog and to count ticks meanwhile.
    const std::string hash = slowHash("long password 123");
    GameWindow game({{"Computer", "", 10000000}, {"Eve", hash.c_str(), 3000000}}, {1}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    Windows &w = game.windows;
    QVERIFY(game.show());
    // -1 marks values the handler has not set. In the case of the closed dialog ticksAtResult
    // stays so and is not looked at.
    int ticksAtOk = -1, ticksAtResult = -1;
    bool checkingAfterSecondOk = false;
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() != QStringLiteral("TForm4")) {
            d->reject();
            return;
        }
        d->findChild<QComboBox *>("cb1")->setCurrentText(QStringLiteral("Eve"));
        d->findChild<QLineEdit *>("Edit1")->setText(typed);
        auto *ok = d->findChild<QPushButton *>("Button1");
        QTest::mouseClick(ok, Qt::LeftButton);
        ticksAtOk = form.race().tick;
        QTest::mouseClick(ok, Qt::LeftButton);
        // The dialog must still be open after the second press. The number of boxes at the end
        // then shows whether a wrong password was checked and reported once or twice.
        checkingAfterSecondOk = d->isVisible();
        if (closeMidCheck) {
            QTest::mouseClick(d->findChild<QPushButton *>("Button2"), Qt::LeftButton);
            return;
        }
        // Waits as a person does, the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible() || answerer.seen.size() > 0, 20000);
        // Both counts are taken from the running race, so their difference is how far it got
        // during the check.
        ticksAtResult = form.race().tick;
        if (d->isVisible())
            QTest::mouseClick(d->findChild<QPushButton *>("Button2"), Qt::LeftButton);
    });
    QTest::mouseClick(form.findChild<QPushButton *>("Button2"), Qt::LeftButton); // "Старт"
    QVERIFY(game.Timer1.enabled());
    QTest::mouseClick(form.findChild<QPushButton *>("Button1"), Qt::LeftButton); // "Смена" of player 1
    QVERIFY(checkingAfterSecondOk);
    if (closeMidCheck) {
        // The check runs on after its dialog closed, and its result touches nothing.
        QVERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
        // Waits for the check still running in the thread pool, so that its late result has had
        // its chance to do harm before the seat is examined.
        finishHashing();
    } else {
        // At 15.625 ms a tick, half a second has room for about 32. Asking for 3 proves that the
        // race went on without depending on how fast the machine is.
        QVERIFY2(ticksAtResult - ticksAtOk >= 3,
                 qPrintable(QStringLiteral("ticks %1 to %2").arg(ticksAtOk).arg(ticksAtResult)));
    }
    QVERIFY(game.Timer1.enabled());
    QVERIFY(!w.Form4->isVisible());
    // Listed once: the second press opened no second dialog.
    QCOMPARE(answerer.dialogs, QStringList{QStringLiteral("TForm4")});
    QStringList texts;
    for (const auto &box : answerer.seen)
        texts << box.text;
    QCOMPARE(texts, seen);
    QCOMPARE(form.nameEdit(1)->text(), seat);
    runToFinish(form);
}

// The three ways out of the password dialog for a row that stands on Eve, who has a password.
// Anything but the right password confirmed with OK puts the row back on Computer, the first
// record, which needs none.
void AppTest::passwordDialogFromMainWindow_data()
{
    QTest::addColumn<int>("player");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shown"); // the player's name afterwards
    QTest::newRow("player 2, right") << 2 << "pw" << "OKBtn" << "Eve";
    QTest::newRow("player 2, wrong") << 2 << "nope" << "OKBtn" << "Computer";
    // The right password is typed but the dialog is cancelled, so the button decides and not the
    // text.
    QTest::newRow("player 2, cancel") << 2 << "pw" << "CancelBtn" << "Computer";
    QTest::newRow("player 1, right") << 1 << "pw" << "OKBtn" << "Eve";
    QTest::newRow("player 1, wrong") << 1 << "" << "OKBtn" << "Computer";
}

void AppTest::passwordDialogFromMainWindow()
{
    QFETCH(int, player);
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QString, shown);
    const std::string hash = hashPassword("pw");
    GameWindow game({{"Computer", "", 10000000}, {"Eve", hash.c_str(), 3000000}}, {}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    (player == 1 ? game.Table1 : game.Table2).moveTo(1);
    QString marker;
    ModalAnswerer answerer({}, [&](QDialog *d) {
        // The dialog says which row it is asking for; the text is kept here and compared after the
        // dialog has closed.
        marker = d->findChild<QLabel *>("Label2")->text();
        d->findChild<QLineEdit *>("Password")->setText(typed);
        clickIn(d, button.toLatin1().constData());
    });
    if (player == 1)
        form.dbcb1Click();
    else
        form.dbcb2Click();
    QCOMPARE(answerer.dialogs, QStringList{QStringLiteral("Tpsw")});
    QCOMPARE(marker, player == 1 ? QStringLiteral("Игрок1") : QStringLiteral("Игрок2"));
    QCOMPARE(form.nameEdit(player)->text(), shown);
}

// Two menu entries that look alike but open different things: "О Программе" is a dialog of its
// own, recorded by its object name, and "Об Авторе" a message box, recorded by its text.
void AppTest::aboutAndAuthor()
{
    GameWindow game({{"Computer", "", 10000000}}, {}, GameWindow::Dialogs::All);
    ModalAnswerer answerer({}, [](QDialog *d) { clickIn(d, "OKButton"); });
    game.form.findChild<QAction *>("N6")->trigger();
    QCOMPARE(answerer.dialogs, QStringList{QStringLiteral("TAboutBox")});
    game.form.findChild<QAction *>("N7")->trigger();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, authorLine());
}

// A replay moves no money: "Новая" may stop it and clear the track.
void AppTest::newGameStopsReplay()
{
    GameWindow game({{"Alice", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    auto *newGame = form.findChild<QAction *>("N2");
    // A replay is shown with the same locks on the stakes and on "Старт" as a race. Only "Новая"
    // stays enabled, and that is the difference this test is about.
    form.replay(7);
    for (int i = 0; i < 30; ++i)
        form.Timer1Timer();
    QVERIFY(form.maskEdit(1)->isReadOnly());
    QVERIFY(!form.startButton()->isEnabled());
    QVERIFY(newGame->isEnabled());
    newGame->trigger();
    QVERIFY(!game.Timer1.enabled());
    QCOMPARE(form.stopwatch()->text(), QStringLiteral("0"));
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    QVERIFY(form.colourBox(2)->isEnabled());
    QVERIFY(form.startButton()->isEnabled());
    // The track is bare again: no marker where red stood.
    const TRunner &red = form.race().Runners[0];
    // The colour of the bare track at the point where red's marker would be.
    QCOMPARE(QColor(form.clientArea()->image().pixel(red.X - 5, red.Y)), QColor(128, 128, 0));
    QCOMPARE(storedPlayers(path)[0].second, Money(10000000));
    // Neither the replay nor its end stores a race.
    QCOMPARE(countRows(path, "races"), 0LL);
}

// What one race leaves in the history tables, read through the functions the statistics use. The
// cash noted with each bet must agree with the players table, as both were stored together.
void AppTest::raceWritesHistory()
{
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 2000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    form.maskEdit(2)->setMaskedText(QStringLiteral("  5"));
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    const auto races = recentRaces(db, 10);
    QCOMPARE(races.size(), std::size_t(1));
    // Runner 0 is the red one, the winner when all speeds are equal; at that speed the race takes
    // 225 ticks.
    QCOMPARE(races[0].winner, 0);
    QCOMPARE(races[0].ticks, 225);
    const auto bets = betsOfRace(db, races[0].id);
    QCOMPARE(bets.size(), std::size_t(2));
    const auto rows = storedPlayers(path);
    QCOMPARE(QString::fromStdString(bets[0].player), QStringLiteral("Alice"));
    QCOMPARE(bets[0].before, Money(10000000));
    QCOMPARE(bets[0].after, rows[0].second);
    QVERIFY(bets[0].won);
    QCOMPARE(QString::fromStdString(bets[1].player), QStringLiteral("Bob"));
    // The stake is stored with its three positions, blanks included.
    QCOMPARE(bets[1].stake, std::string("  5"));
    QCOMPARE(bets[1].after, rows[1].second);
    // Bob has 200, loses 5 and is left with 195, which is 1950000 as stored.
    QCOMPARE(bets[1].after, Money(1950000));
    QVERIFY(!bets[1].won);
}

// The text each caption must give way to after the race. A win shows twice the stake, a loss the
// stake, and the minus is the typographic sign U+2212, not a hyphen.
void AppTest::raceResultInCaption_data()
{
    QTest::addColumn<QString>("colour1");
    QTest::addColumn<QString>("stake1");
    QTest::addColumn<QString>("colour2");
    QTest::addColumn<QString>("stake2");
    QTest::addColumn<bool>("lock2"); // player 2's record is held elsewhere: that settlement fails
    QTest::addColumn<QString>("change1"); // "" when nothing is shown
    QTest::addColumn<QString>("change2");
    // Red wins; Alice and Bob have 1000 each.
    QTest::newRow("a win and a loss") << "Красный" << " 10" << "Белый" << " 50" << false << "+20" << "−50";
    // Zero has no sign even for the row that backed the winner: the text follows the change in
    // cash, not the outcome of the bet.
    QTest::newRow("stakes of zero") << "Красный" << "  0" << "Белый" << "  0" << false << "0" << "0";
    QTest::newRow("a loss to 999") << "Желтый" << "999" << "Красный" << "  1" << false << "−999" << "+2";
    // Bob's record is held elsewhere, so his cash does not change and his caption stays, although
    // his colour won.
    QTest::newRow("player 2's settlement fails") << "Красный" << " 10" << "Красный" << " 10" << true << "+20" << "";
}

// After a race each row shows, in place of its caption, what the race did
// to that player, signed and coloured, readable, until the next race starts;
// no control moves or changes size, and the cash box is left as it was.
void AppTest::raceResultInCaption()
{
    QFETCH(QString, colour1);
    QFETCH(QString, stake1);
    QFETCH(QString, colour2);
    QFETCH(QString, stake2);
    QFETCH(bool, lock2);
    QFETCH(QString, change1);
    QFETCH(QString, change2);
    GameWindow game({{"Alice", "", 10000000}, {"Bob", "", 10000000}});
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(colour1);
    form.colourBox(2)->setCurrentText(colour2);
    form.maskEdit(1)->setMaskedText(stake1);
    form.maskEdit(2)->setMaskedText(stake2);
    TTable other("Table1", path.toStdString(), playersShape());
    other.Open();
    if (lock2) {
        other.moveTo(1);
        other.Edit();
    }
    QVERIFY(game.show());
    // The controls' places: every child of the client area but the changes themselves.
    QHash<QString, QRect> placed;
    // The two change labels are left out because they are expected to appear; every other direct
    // child has to keep its place.
    for (QWidget *w : form.clientArea()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w != form.changeLabel(1) && w != form.changeLabel(2))
            placed[w->objectName()] = w->geometry();
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    // Gives the record back, so the second race at the end of the test can settle.
    if (lock2)
        other.Cancel();
    const QString changes[] = {change1, change2};
    for (int player : {1, 2}) {
        QLabel *label = form.changeLabel(player);
        auto *caption = form.clientArea()->findChild<QLabel *>(player == 1 ? "Label6" : "Label7");
        TDBEdit *cash = form.cashEdit(player);
        const QString &expected = changes[player - 1];
        QCOMPARE(cash->geometry(), QRect(360, player == 1 ? 320 : 368, 65, 21));
        QCOMPARE(cash->textMargins(), QMargins());
        // Without a settlement there is nothing to show: the label stays hidden and the caption
        // stays in view, and the checks of the label do not apply.
        if (expected.isEmpty()) {
            QVERIFY(!label->isVisible());
            QVERIFY(caption->isVisible());
            continue;
        }
        QVERIFY(label->isVisible());
        QVERIFY(!caption->isVisible());
        QCOMPARE(label->text(), expected);
        // The label takes the caption's place, so their corners must agree. It may be wider, and
        // that is why the next checks look at the width of the text and at the neighbouring
        // controls.
        QCOMPARE(label->geometry().topLeft(), caption->geometry().topLeft());
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // Clear of every control of the row.
        for (QWidget *w : form.clientArea()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != label && w != caption && w->isVisible())
                QVERIFY2(!w->geometry().intersects(label->geometry()), qPrintable(w->objectName()));
        const QImage image = label->grab().toImage();
        const double ratio = textContrast(image, label->rect());
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
        // Green for a gain, red for a loss.
        const QColor ink = label->palette().color(QPalette::Active, label->foregroundRole());
        // Half as much of the other component at most, so the ink is clearly green or red. A
        // change of "0" begins with neither sign and may have any colour.
        if (expected.startsWith(u'+'))
            QVERIFY(ink.green() > 2 * ink.red());
        else if (expected.startsWith(QChar(0x2212)))
            QVERIFY(ink.red() > 2 * ink.green());
    }
    // controls_data() lists 19 controls in the client area. Requiring at least as many keeps the
    // loop below from passing on an empty list.
    QVERIFY(placed.size() >= 19);
    for (auto it = placed.begin(); it != placed.end(); ++it)
        QCOMPARE(form.clientArea()->findChild<QWidget *>(it.key())->geometry(), it.value());
    // A new start takes both changes away at once and brings the captions back, before the first
    // tick.
    form.Button2Click();
    for (int player : {1, 2}) {
        QVERIFY(!form.changeLabel(player)->isVisible());
        QVERIFY(form.clientArea()->findChild<QLabel *>(player == 1 ? "Label6" : "Label7")->isVisible());
    }
    // Ends the second race too, so the window is not closed in the middle of one.
    runToFinish(form);
}

// What happens after a race in which Ann won and Bob lost, and which of the two changes is still
// shown then. Eve stands on no row, so deleting her must leave both.
void AppTest::changeBelongsToItsPlayer_data()
{
    QTest::addColumn<QString>("then"); // what is done after the race
    QTest::addColumn<bool>("shown1");  // row 1's change still shown afterwards
    QTest::addColumn<bool>("shown2");
    QTest::newRow("row 2 switched to another player") << "switch" << true << false;
    QTest::newRow("row 2's switch cancelled") << "cancel" << true << true;
    QTest::newRow("row 2's player deleted") << "delete Bob" << true << false;
    QTest::newRow("a player on no row deleted") << "delete Eve" << true << true;
    QTest::newRow("a few seconds gone by") << "wait" << false << false;
}

// The change shown belongs to the player who raced: a row switched to
// another player drops it, and after a few seconds the captions come back.
void AppTest::changeBelongsToItsPlayer()
{
    QFETCH(QString, then);
    QFETCH(bool, shown1);
    QFETCH(bool, shown2);
    GameWindow game({{"Ann", "", 10000000}, {"Bob", "", 10000000}, {"Eve", "", 10000000}}, {1},
                    GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    const QString &path = game.path;
    game.Table2.moveTo(1);
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    QVERIFY(game.show());
    // "delete " has seven characters, so mid(7) is the name: "Bob" or "Eve". It stays empty for
    // the steps that delete nobody.
    const QString deleted = then.startsWith(QStringLiteral("delete ")) ? then.mid(7) : QString();
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() == QStringLiteral("TForm4")) {
            d->findChild<QComboBox *>("cb1")->setCurrentText(QStringLiteral("Eve"));
            // Eve is picked in both cases, and the button decides whether row 2 takes her or stays
            // on Bob.
            clickIn(d, then == QStringLiteral("switch") ? "Button1" : "Button2");
        } else if (d->objectName() == QStringLiteral("TForm3")) {
            auto *grid = d->findChild<QTableView *>("DBGrid1");
            grid->setCurrentIndex(grid->model()->index(deleted == QStringLiteral("Bob") ? 1 : 2, 0));
            clickIn(d, "Button1");
            clickIn(d, "Button2");
        } else if (auto *prompt = qobject_cast<QInputDialog *>(d)) {
            prompt->setTextValue(QString());
            prompt->accept();
        } else {
            d->reject();
        }
    });
    form.Button2Click();
    runToFinish(form);
    // Ann backed red with 10 and gains 20; Bob's white costs him 10. The texts are checked here so
    // that a later absence means the change was dropped and not that it never appeared.
    QCOMPARE(form.changeLabel(1)->text(), QStringLiteral("+20"));
    QCOMPARE(form.changeLabel(2)->text(), QStringLiteral("−10"));
    QVERIFY(form.changeLabel(1)->isVisible() && form.changeLabel(2)->isVisible());
    if (then == QStringLiteral("switch") || then == QStringLiteral("cancel"))
        QTest::mouseClick(form.findChild<QPushButton *>("Button3"), Qt::LeftButton);
    else if (!deleted.isEmpty())
        form.findChild<QAction *>("N4")->trigger();
    // Waits for the change to go by itself, with three seconds to spare over the time it is meant
    // to be shown.
    if (then == QStringLiteral("wait")) {
        QTRY_VERIFY_WITH_TIMEOUT(!form.changeLabel(1)->isVisible(), TForm1::kChangeShownMs + 3000);
    } else {
        QCOMPARE(storedPlayers(path).size(), deleted.isEmpty() ? 3 : 2);
        // Row 2 has Eve after the switch, Ann, the first record, after Bob was deleted, and Bob in
        // the other cases.
        QCOMPARE(form.nameEdit(2)->text(),
                 QString::fromLatin1(then == QStringLiteral("switch") ? "Eve" : deleted == "Bob" ? "Ann" : "Bob"));
    }
    QCOMPARE(form.changeLabel(1)->isVisible(), shown1);
    QCOMPARE(form.changeLabel(2)->isVisible(), shown2);
    // A caption and its change take turns in one place, so exactly one of them is visible.
    QCOMPARE(form.clientArea()->findChild<QLabel *>("Label6")->isVisible(), !shown1);
    QCOMPARE(form.clientArea()->findChild<QLabel *>("Label7")->isVisible(), !shown2);
}

void AppTest::replayFromStatistics_data()
{
    QTest::addColumn<QString>("player1");
    QTest::newRow("a player") << "Alice";
    // The computer draws its stake at the start; the replay draws none.
    QTest::newRow("the computer") << QString::fromLatin1(kComputerPlayer);
}

// Runs a real race, replays it from the statistics window and compares the two runner by runner.
// The seed stored with the race must reproduce it, and the replay must leave cash, races and bets
// as they were.
void AppTest::replayFromStatistics()
{
    QFETCH(QString, player1);
    GameWindow game({{player1.toStdString(), "", 10000000}}, {});
    TForm1 &form = game.form;
    const QString &path = game.path;
    ModalAnswerer answerer({}, [](QDialog *d) {
        if (d->objectName() != QStringLiteral("StatsWindow")) {
            d->reject();
            return;
        }
        // The list has one race, so the first cell selects it.
        d->findChild<QTableWidget *>("RacesGrid")->setCurrentCell(0, 0);
        clickIn(d, "ReplayButton");
    });
    // Takes the seed from the test suite's own source, so a failing run can be repeated. The
    // speeds are truly drawn here and not held constant as in most tests.
    form.setSeedSource([] { return testSeed("race"); });
    form.Button2Click(); // a real race, its seed drawn at random
    runToFinish(form);
    // A copy of the finished race, as the replay writes over the form's own.
    const Race original = form.race();
    const Money cash = storedPlayers(path)[0].second;

    form.findChild<QAction *>("N5")->trigger();
    // The statistics window has closed by now and the replay it asked for is running.
    QVERIFY(game.Timer1.enabled());
    QVERIFY(form.maskEdit(1)->isReadOnly());
    runToFinish(form);
    QCOMPARE(form.race().tick, original.tick);
    QCOMPARE(form.race().winner, original.winner);
    for (int i = 0; i < kRunnerCount; ++i) {
        // Position, angle and speed together: two races could agree on the winner and the number
        // of ticks and still have run differently.
        QCOMPARE(form.race().Runners[i].X, original.Runners[i].X);
        QCOMPARE(form.race().Runners[i].Angle, original.Runners[i].Angle);
        QCOMPARE(form.race().Runners[i].Speed, original.Runners[i].Speed);
    }
    QCOMPARE(answerer.seen.size(), 2);
    // The replay announces the same result with a prefix, so it cannot be taken for a race with
    // money on it.
    QCOMPARE(answerer.seen[1].text, QStringLiteral("Повтор гонки: ") + answerer.seen[0].text);
    QCOMPARE(storedPlayers(path)[0].second, cash);
    QCOMPARE(countRows(path, "races"), 1LL);
    // Two bets, one per row, both from the real race.
    QCOMPARE(countRows(path, "bets"), 2LL);
    QVERIFY(!form.maskEdit(1)->isReadOnly());
}

// The markers live only in the picture. A full painting, which restoring the window asks for,
// draws the bare track, so the marker checked first must be gone after it.
void AppTest::restoreFromMinimisedRepaints()
{
    GameWindow game({{"Alice", "", 10000000}});
    TForm1 &form = game.form;
    QVERIFY(game.show());
    form.Button2Click();
    for (int i = 0; i < 20; ++i)
        form.Timer1Timer();
    // With the timer running, a tick after the restore would draw the marker again and hide the
    // effect.
    game.Timer1.setEnabled(false);
    const TRunner red = form.race().Runners[0];
    const QImage &track = form.clientArea()->image();
    QCOMPARE(QColor(track.pixel(red.X - 5, red.Y)), QColor(Qt::red));
    form.setWindowState(Qt::WindowMinimized);
    form.setWindowState(Qt::WindowNoState);
    // The painting is done when the show or paint event is delivered, so the check is repeated
    // while events are processed. The image is fetched anew for each try.
    QTRY_COMPARE(QColor(form.clientArea()->image().pixel(red.X - 5, red.Y)), QColor(128, 128, 0));
}

// Tables that cannot be used, from no file at all to a table without one column. With neither
// content nor schema the file is not created.
void AppTest::startupFailures_data()
{
    QTest::addColumn<QByteArray>("content"); // "" = no file at all
    QTest::addColumn<QString>("schema");
    QTest::newRow("missing") << QByteArray() << QString();
    QTest::newRow("not a database") << QByteArray("this is not a table\n") << QString();
    // The length is given because the text holds a zero byte. These 16 bytes are the mark at the
    // start of an SQLite file, with the rest of its header cut off.
    QTest::newRow("truncated") << QByteArray("SQLite format 3\0", 16) << QString();
    QTest::newRow("no players table") << QByteArray() << "CREATE TABLE people (Name TEXT, Password TEXT, Cash INTEGER);";
    QTest::newRow("no Cash column") << QByteArray() << "CREATE TABLE players (Name TEXT, Password TEXT);";
}

// A start on an unusable table ends with code 1 and a single box, and leaves the disk as it was.
// In particular it must not create an empty database where there was none.
void AppTest::startupFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, schema);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.db"));
    // A schema makes a real database; content is written as raw bytes. No row has both.
    if (!schema.isEmpty()) {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(schema.toStdString());
    } else if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const bool existed = QFile::exists(path);
    const QByteArray before = fileBytes(path);
    ModalAnswerer answerer;
    QCOMPARE(startGame(path), 1);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Application Error"));
    QVERIFY2(answerer.seen[0].text.startsWith(QStringLiteral("Exception EDBEngineError in module app_test at ")),
             qPrintable(answerer.seen[0].text));
    QVERIFY(answerer.seen[0].text.contains(QStringLiteral("\nTable1: ")));
    // A missing table: where it was looked for, and how to come by one.
    const QString missing = QStringLiteral("the file does not exist in %1; the command stavkomir (or bash "
                                           "scripts/run.sh in the source tree) plays in ").arg(dir.path());
    // The advice on where to put a table belongs to the case without a file, and must be absent
    // when there is a file but a bad one.
    QCOMPARE(answerer.seen[0].text.contains(missing), !existed);
    if (!existed)
        QVERIFY2(answerer.seen[0].text.endsWith(QStringLiteral(" and makes a starter table there, or copy a players "
                                                               "table to %1").arg(path)),
                 qPrintable(answerer.seen[0].text));
    QCOMPARE(QFile::exists(path), existed);
    if (existed)
        QCOMPARE(fileBytes(path), before);
}

namespace {
// The sqlite3 tool on the file, as a person editing it by hand would.
bool sqliteTool(const QString &path, const QString &sql)
{
    // The arguments go to the tool as a list without a shell in between, so quotes in the SQL need
    // no escaping.
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {path, sql});
    // Finished in time, not crashed, and with code 0; the last is how the tool reports an error in
    // the SQL.
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The lines of the cache file. If there is no such file the list is empty, which the callers take
// as nothing remembered.
QStringList cacheLines()
{
    QFile f(QString::fromStdString(checkCachePath()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Whether the cache holds the file as it stands now.
bool rememberedAsItStands(const QString &path)
{
    // Taken anew from the file at each call, so it describes the present state and not the one
    // that was remembered.
    const DataFingerprint now = openConnection(path.toStdString())->fingerprint();
    // Without a fingerprint there is nothing to look for, so the file counts as not remembered.
    if (now.empty())
        return false;
    for (const QString &line : cacheLines()) {
        const QStringList parts = line.split(u' ');
        // A line has three words: the second names the file and the third its state. The first is
        // passed over here; checkRemembered() changes it to act as another build.
        if (parts.size() == 3 && parts[1] == QString::fromStdString(now.source) &&
            parts[2] == QString::fromStdString(now.state))
            return true;
    }
    return false;
}

// Sets an environment variable for a scope.
class EnvironmentScope {
public:
    // The old value is read by the initialisers before the new one is set in the body. m_had is
    // kept beside it because qgetenv() gives an empty array both for a variable set to nothing and
    // for one not set.
    EnvironmentScope(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Held as a pointer, not copied, so the name has to outlive the object; the uses pass
    // literals.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};
} // namespace

// Each row is a session of the game, something done to the file or cache afterwards, and what the
// next check must conclude. "remembered" means the check was spared and "full" that it ran and
// passed; anything else is the end of the message with which the file was refused.
void AppTest::checkRemembered_data()
{
    QTest::addColumn<QString>("mode");    // "wal": the file in WAL mode; "new": without the game's history yet
    QTest::addColumn<QString>("during");  // while the game runs: "race" (a race and a renamed player), "foreign"
    QTest::addColumn<QString>("after");   // to the file or the cache before the next start
    QTest::addColumn<bool>("keptAtExit"); // the cache holds the file as the game left it
    QTest::addColumn<QString>("next");    // the next check: "remembered", "full", or the end of its refusal
    QTest::newRow("nothing changed") << "" << "" << "" << true << "remembered";
    QTest::newRow("the game's race and player change") << "" << "race" << "" << true << "remembered";
    QTest::newRow("a new file's first session") << "new" << "race" << "" << true << "remembered";
    // The game commits after the other program did, so its last state would look like its own
    // work. It must not be remembered, since the foreign change was never checked.
    QTest::newRow("another program's commit while the game runs") << "" << "foreign" << "" << false << "full";
    // The cache still holds the file as the game left it, so the changed file has to be recognised
    // as a different state before its contents are looked at.
    QTest::newRow("a Cash of 'abc' with the sqlite3 tool")
        << "" << "race" << "badcash" << true << "the Cash of player 'Bob' (record 2) cannot be read: 'abc'";
    QTest::newRow("a blob in Name with the sqlite3 tool")
        << "" << "" << "blobname" << true << "the Name of record 2 cannot be read: x'C328'";
    QTest::newRow("an older copy put back") << "" << "race" << "older" << true << "full";
    // The hardest case to notice: size, change counter and time are all as before. The bytes C3 28
    // are no valid UTF-8, which is what the check reports once it looks at the record.
    QTest::newRow("a raw edit keeping the counter, its time set back with touch")
        << "" << "" << "raw" << true << "the Name of record 2 cannot be read: x'C32862'";
    QTest::newRow("a cache file of garbage") << "" << "" << "garbage cache" << true << "full";
    QTest::newRow("a cache file cut short") << "" << "" << "cut cache" << true << "full";
    QTest::newRow("a cache written by another build") << "" << "" << "other build cache" << true << "full";
    QTest::newRow("a file in WAL mode") << "wal" << "" << "" << false << "full";
}

// The start-up check remembers a file that passed it, in the user's cache,
// and trusts it next time only while nothing but this game changed it.
// The first start is the real game's, ended from its menu.
void AppTest::checkRemembered()
{
    QFETCH(QString, mode);
    QFETCH(QString, during);
    QFETCH(QString, after);
    QFETCH(bool, keptAtExit);
    QFETCH(QString, next);
    QTemporaryDir cache;
    // Points the cache to a temporary folder for this test, so the user's own is neither read nor
    // written.
    EnvironmentScope cacheHome("XDG_CACHE_HOME", cache.path().toUtf8());
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"Alice", "", 10000000}, {"Bob", "", 5000000}});
    if (mode != QStringLiteral("new"))
        openHistory(path.toStdString()); // as after the game's first start
    if (mode == QStringLiteral("wal"))
        QVERIFY(sqliteTool(path, QStringLiteral("PRAGMA journal_mode=WAL")));
    // The file before the session, put back later in the case of the older copy.
    const QByteArray older = fileBytes(path);

    bool ended = false;
    // startGame() runs its own event loop and returns when the game ends, so what happens
    // meanwhile is queued here and runs as soon as that loop starts. The form is made inside that
    // call and has to be found among the top-level windows.
    QTimer::singleShot(0, [&] {
        TForm1 *form = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<TForm1 *>(w))
                form = f;
        QVERIFY(form);
        if (during == QStringLiteral("foreign"))
            QVERIFY(sqliteTool(path, QStringLiteral("UPDATE players SET Cash = Cash + 1 WHERE Name = 'Alice'")));
        // The foreign case runs a race too, so that commits of the game follow the other
        // program's. The rename below is made in the "race" case alone.
        if (during == QStringLiteral("race") || during == QStringLiteral("foreign")) {
            form->setRandomFactory(scripted({1}));
            Form1Probe::table(*form, 2).moveTo(1);
            form->colourBox(1)->setCurrentText(QStringLiteral("Красный"));
            form->colourBox(2)->setCurrentText(QStringLiteral("Белый"));
            form->maskEdit(1)->setMaskedText(QStringLiteral(" 10"));
            form->maskEdit(2)->setMaskedText(QStringLiteral(" 10"));
            form->Button2Click();
            runToFinish(*form);
        }
        if (during == QStringLiteral("race")) {
            TTable &Table1 = Form1Probe::table(*form, 1);
            Table1.Edit();
            Table1.setFieldText(kNameField, "Alicia");
            Table1.Post();
        }
        // Set before leaving and checked after startGame(). A QVERIFY that fails in this callback
        // returns from the callback alone, and the flag then stays false.
        ended = true;
        form->findChild<QAction *>("N1")->trigger();
    });
    QTimer stuck; // a game that does not end fails the test instead of hanging it
    stuck.setSingleShot(true);
    // Code 2 differs from the 0 expected of startGame(), so a game that was stopped this way fails
    // the comparison below.
    connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(20000);
    {
        ModalAnswerer answerer([](const ModalAnswerer::Seen &s) {
            return s.title == QStringLiteral("Confirm") ? QStringLiteral("&Yes") : QStringLiteral("OK");
        });
        QCOMPARE(startGame(path), 0);
    }
    QVERIFY(ended);
    if (during == QStringLiteral("race"))
        QCOMPARE(storedPlayers(path)[0].first, QStringLiteral("Alicia"));
    // Looks at the cache as the game left it, before the file or the cache is tampered with.
    QCOMPARE(rememberedAsItStands(path), keptAtExit);

    if (after == QStringLiteral("badcash")) {
        QVERIFY(sqliteTool(path, QStringLiteral("UPDATE players SET Cash = 'abc' WHERE Name = 'Bob'")));
    } else if (after == QStringLiteral("blobname")) {
        QVERIFY(sqliteTool(path, QStringLiteral("UPDATE players SET Name = x'C328' WHERE Name = 'Bob'")));
    } else if (after == QStringLiteral("older")) {
        // Writes the old contents over the present file under the same name: a state that was
        // valid once, but is not the one remembered.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(older);
    } else if (after == QStringLiteral("raw")) {
        // The bytes of the name changed in place: the header's counter, the
        // size and, once touch has set it back, the modification time are as
        // the game left them.
        struct stat before;
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &before), 0);
        QByteArray bytes = fileBytes(path);
        QVERIFY(bytes.contains("Bob"));
        // Three bytes for three, so no offset in the file moves and its size stays the same.
        bytes.replace("Bob", "\xC3(b");
        {
            QFile f(path);
            // Opened for reading and writing, which does not truncate, so the bytes are written
            // over the existing file.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        }
        // The nanoseconds are padded to nine digits because they follow a decimal point: 5000000
        // must be written as 005000000, or touch would read half a second.
        const QString stamp = QStringLiteral("@%1.%2").arg(before.st_mtim.tv_sec).arg(before.st_mtim.tv_nsec, 9, 10, QChar(u'0'));
        QProcess touch;
        touch.start(QStringLiteral("touch"), {QStringLiteral("-d"), stamp, path});
        QVERIFY(touch.waitForFinished(10000) && touch.exitCode() == 0);
        struct stat now;
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &now), 0);
        // Confirms that the time was really set back. On a file system that kept coarser times the
        // row would otherwise test something easier.
        QCOMPARE(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(now.st_size, before.st_size);
    } else if (after.endsWith(QStringLiteral(" cache"))) {
        QFile f(QString::fromStdString(checkCachePath()));
        const QByteArray text = fileBytes(f.fileName());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (after == QStringLiteral("other build cache")) {
            // The same file and state, remembered under other rules.
            QStringList lines = QString::fromUtf8(text).split(u'\n');
            // A line of an entry has two spaces. Its first word is replaced and the rest, file and
            // state, is kept, so the first word alone can make the entry invalid.
            for (QString &line : lines)
                if (line.count(u' ') == 2)
                    line = QStringLiteral("0123456789abcdef") + line.mid(line.indexOf(u' '));
            f.write(lines.join(u'\n').toUtf8());
        } else {
            // Cutting off five bytes leaves the last entry incomplete, as an interrupted write
            // would.
            f.write(after == QStringLiteral("garbage cache") ? QByteArray("\x01\xff garbage\n\0\n", 12)
                                                              : text.left(text.size() - 5));
        }
    }

    const QString prefix = QStringLiteral("Table1: Cannot open table '%1': ").arg(path);
    try {
        const TableCheck depth = checkPlayersTable(path.toStdString());
        // The check either returns how deep it went or throws. The value is compared in the first
        // case and the message in the second, so a row that expects a refusal fails here if the
        // check passes.
        QCOMPARE(QString::fromLatin1(depth == TableCheck::Full ? "full" : "remembered"), next);
        // A full check that passed is remembered at once.
        QCOMPARE(rememberedAsItStands(path), mode != QStringLiteral("wal"));
    } catch (const EDBEngineError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), prefix + next);
        // A refused file must not be in the cache in its present state, or the next start would
        // let it through unchecked.
        QVERIFY(!rememberedAsItStands(path));
    }
}

// Files changed by another program, and whether the game may play on them. The passing rows show
// the limits of the rule: the game's own triggers, also on a file it has upgraded, and foreign
// ones that do not touch its tables.
void AppTest::hostileFiles_data()
{
    QTest::addColumn<QString>("history"); // "current", "before the rename trigger" (then opened by the game), "none"
    QTest::addColumn<QString>("sql");     // then run on the file, as another program would; "page" for a races page of random bytes
    QTest::addColumn<QString>("says");    // the end of the refusal, "" when the file passes
    const QString rule = QStringLiteral(" is not the game's own: the game plays only on files whose tables carry none "
                                        "but its own triggers and views");
    QTest::newRow("the game's own file") << "current" << "" << "";
    QTest::newRow("a file the game upgraded") << "before the rename trigger" << "" << "";
    QTest::newRow("a trigger and a view on a table of the user's own")
        << "current"
        << "CREATE TABLE notes (x); CREATE TRIGGER noted AFTER INSERT ON notes BEGIN SELECT 1; END;"
           "CREATE VIEW note_list AS SELECT x FROM notes;"
        << "";
    QTest::newRow("a page of races overwritten with random bytes") << "current" << "page" << "the file is damaged (";
    QTest::newRow("a trigger on players")
        << "current"
        << "CREATE TABLE loot (Name, Password); CREATE TRIGGER steal AFTER UPDATE ON players BEGIN "
           "INSERT INTO loot VALUES (NEW.Name, NEW.Password); UPDATE players SET Cash = Cash + 1 WHERE rowid = 1; END;"
        << "the trigger 'steal' on its table 'players'" + rule;
    // Would run inside the settlement that records a race and set every player's cash to zero.
    QTest::newRow("a trigger on races")
        << "current" << "CREATE TRIGGER zero AFTER INSERT ON races BEGIN UPDATE players SET Cash = 0; END;"
        << "the trigger 'zero' on its table 'races'" + rule;
    // SQLite ignores case in table names, so the rule has to do so too. The message gives the name
    // as the trigger spells it.
    QTest::newRow("a trigger on PLAYERS, spelt in capitals")
        << "current" << "CREATE TRIGGER gone AFTER DELETE ON \"PLAYERS\" BEGIN SELECT 1; END;"
        << "the trigger 'gone' on its table 'PLAYERS'" + rule;
    // Has the name of the game's own trigger and other contents, so comparing names is not enough.
    QTest::newRow("a foreign players_renamed")
        << "current"
        << "DROP TRIGGER players_renamed; CREATE TRIGGER players_renamed AFTER UPDATE OF Name ON players BEGIN "
           "UPDATE players SET Cash = 1 WHERE rowid <> NEW.rowid; END;"
        << "the trigger 'players_renamed' on its table 'players'" + rule;
    // Planted before the history exists. The game's schema creates its trigger with IF NOT EXISTS
    // and would leave this one in place.
    QTest::newRow("a foreign players_renamed before the game's first start")
        << "none"
        << "CREATE TRIGGER players_renamed AFTER UPDATE OF Name ON players BEGIN "
           "UPDATE players SET Cash = 1 WHERE rowid <> NEW.rowid; END;"
        << "the trigger 'players_renamed' on its table 'players'" + rule;
    QTest::newRow("a view on players") << "current" << "CREATE VIEW hashes AS SELECT Name, Password FROM players;"
                                       << "the view 'hashes' on its table 'players'" + rule;
    // The view names a harmless table first and reads bets in a subquery, so a look at its FROM
    // clause would not find the game's table.
    QTest::newRow("a view reading bets in a subquery")
        << "current"
        << "CREATE TABLE notes (x); CREATE VIEW mine AS SELECT x FROM notes WHERE x IN (SELECT Player FROM bets);"
        << "the view 'mine' on its table 'bets'" + rule;
    QTest::newRow("a view in place of races") << "none" << "CREATE VIEW races AS SELECT 1 AS Id;"
                                              << "the view 'races' on its table 'races'" + rule;
}

// What every race would fail on, or what would run inside its settlement,
// is refused at start-up, the file untouched; what the game made passes.
void AppTest::hostileFiles()
{
    QFETCH(QString, history);
    QFETCH(QString, sql);
    QFETCH(QString, says);
    QTemporaryDir cache;
    // Keeps the results of these checks out of the user's cache, and starts with an empty one, so
    // no file here is passed as remembered.
    EnvironmentScope cacheHome("XDG_CACHE_HOME", cache.path().toUtf8());
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"Alice", "", 10000000}, {"Mallory", "", 5000000}});
    if (history == QStringLiteral("current")) {
        auto db = openHistory(path.toStdString());
        // One transaction for all the inserts; without it each of the 2000 would be committed to
        // disk by itself.
        Transaction tx(*db);
        for (int i = 0; i < 2000; ++i) // races over several pages
            recordRace(*db, 1700000000000 + i, std::uint64_t(i), i % 4, 100 + i);
        tx.commit();
    } else if (history == QStringLiteral("before the rename trigger")) {
        const std::string &schema = historySchemaSql();
        // Cuts the schema right before the rename trigger, which gives a file as it was before
        // that trigger existed. Opening it with openHistory() afterwards lets the game add the
        // trigger.
        const std::size_t renamed = schema.find("CREATE TRIGGER IF NOT EXISTS players_renamed");
        // If the schema's wording changes, the cut has to fail here and not silently produce a
        // complete schema.
        QVERIFY(renamed != std::string::npos);
        {
            SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
            db.exec(schema.substr(0, renamed));
        }
        openHistory(path.toStdString());
    }
    if (sql == QStringLiteral("page")) {
        qint64 page = 0, size = 0;
        {
            SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
            // Where the table begins in the file and how large a page is, both read from the
            // database itself, since neither is fixed.
            SqliteStatement root(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                     "WHERE name = 'races'");
            QVERIFY(root.step());
            page = root.columnInt64(0);
            size = root.columnInt64(1);
        }
        // Seeded through the test suite, so the same bytes can be produced again.
        QRandomGenerator random(testSeed("races page"));
        QByteArray bytes(int(size), '\0');
        for (char &b : bytes)
            b = char(random.bounded(256));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1, so page n starts at (n - 1) times the page size: page 3
        // of 4096 bytes starts at 8192.
        QVERIFY(f.seek((page - 1) * size));
        QCOMPARE(f.write(bytes), size);
    } else if (!sql.isEmpty()) {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
        db.exec(sql.toStdString());
    }
    if (says.isEmpty()) {
        // The cache is new, so "full" is the only correct answer for a file that passes.
        QVERIFY(checkPlayersTable(path.toStdString()) == TableCheck::Full);
        return;
    }
    const QByteArray before = fileBytes(path);
    {
        ModalAnswerer answerer;
        QCOMPARE(startGame(path), 1);
        QCOMPARE(answerer.seen.size(), 1);
        const QString text = answerer.seen[0].text;
        const QString prefix = QStringLiteral("\nTable1: Cannot open table '%1': ").arg(path);
        QVERIFY2(text.contains(prefix + says), qPrintable(text));
    }
    // Refusing a file must not alter it, not even by adding the history tables first.
    QCOMPARE(fileBytes(path), before);
    // A journal left beside the file would mean that a write had been begun.
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
}

// Ways in which the cache folder, or the name of the temporary file in it, can be in other hands.
// For the first four the cache must be neither read nor written; for the last it is written
// without following the link.
void AppTest::cacheFolderTheUsersAlone_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the folder writable by its group") << "group";
    QTest::newRow("the folder writable by others") << "others";
    QTest::newRow("the folder another user's") << "owner";
    QTest::newRow("a link to a folder in its place") << "link";
    QTest::newRow("a link planted at the temporary's name") << "temp";
}

// What the start-up check remembers is taken from, and written to, only a
// folder that is the user's alone, through a temporary no one else made.
void AppTest::cacheFolderTheUsersAlone()
{
    QFETCH(QString, change);
    // Handing a folder to another user is allowed to root alone, so the row is skipped for anybody
    // else.
    if (change == QStringLiteral("owner") && ::geteuid() != 0)
        QSKIP("giving the folder to another user needs root");
    QTemporaryDir cache;
    EnvironmentScope cacheHome("XDG_CACHE_HOME", cache.path().toUtf8());
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"Alice", "", 10000000}});
    openHistory(path.toStdString());
    // The first check runs in full and remembers the file. Without this there would be nothing in
    // the cache whose use or neglect could be seen afterwards.
    QVERIFY(checkPlayersTable(path.toStdString()) == TableCheck::Full);
    QVERIFY(rememberedAsItStands(path));
    const QString folder = cache.filePath(QStringLiteral("stavkomir"));
    const QString cacheFile = QString::fromStdString(checkCachePath());
    const QByteArray folderPath = QFile::encodeName(folder);
    const QString victim = dir.filePath(QStringLiteral("victim"));
    if (change == QStringLiteral("group")) {
        QCOMPARE(::chmod(folderPath.constData(), 0770), 0);
    } else if (change == QStringLiteral("others")) {
        // Others may write and enter but not read, so the right to write is enough to refuse the
        // folder.
        QCOMPARE(::chmod(folderPath.constData(), 0703), 0);
    } else if (change == QStringLiteral("owner")) {
        QCOMPARE(::chown(folderPath.constData(), 4242, 4242), 0);
    } else if (change == QStringLiteral("link")) {
        // The link leads to the very folder that was accepted a moment ago, so it is the link
        // itself that is refused and not what lies behind it.
        QVERIFY(QFile::rename(folder, folder + QStringLiteral(".elsewhere")));
        QVERIFY(QFile::link(folder + QStringLiteral(".elsewhere"), folder));
    } else {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the player's own file\n");
        f.close();
        // The name the check would use for its temporary file: the cache's name with .tmp. and the
        // number of this process. Writing through the link would overwrite the player's file.
        QVERIFY(QFile::link(victim, cacheFile + QStringLiteral(".tmp.%1").arg(::getpid())));
        // Changed, so the check runs in full and writes the cache again.
        QVERIFY(sqliteTool(path, QStringLiteral("UPDATE players SET Cash = Cash + 1")));
    }
    // Read after the change of permissions or place and before the second check, to compare with
    // what that check leaves. It must not be empty, or the comparison would say nothing.
    const QByteArray cached = fileBytes(cacheFile);
    QVERIFY(!cached.isEmpty());
    QVERIFY(checkPlayersTable(path.toStdString()) == TableCheck::Full);
    if (change == QStringLiteral("temp")) {
        // The player's file is intact and the result is remembered all the same, so the planted
        // link neither misleads the game nor stops it from writing its cache.
        QCOMPARE(fileBytes(victim), QByteArray("the player's own file\n"));
        QVERIFY(rememberedAsItStands(path));
    } else {
        // Not read (the file is as remembered, yet checked in full), nor written.
        QCOMPARE(fileBytes(cacheFile), cached);
    }
}

void AppTest::badConfigurationBox_data()
{
    QTest::addColumn<QByteArray>("content"); // "" = a folder where the file should be
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown setting") << QByteArray("# club\nserver=club-pc\n") << "stavkomir.conf:2: unknown setting \"server\"";
    QTest::newRow("no =") << QByteArray("club-pc\n") << "stavkomir.conf:1: not a setting";
    QTest::newRow("a password") << QByteArray("database=host=club-pc password=secret\n")
                                << "stavkomir.conf:1: database must not hold a password";
    QTest::newRow("refused by libpq") << QByteArray("database=postgresql://club-pc/club?colour=red\n")
                                      << "invalid URI query parameter: \"colour\"";
    QTest::newRow("unreadable") << QByteArray() << "stavkomir.conf: not a file";
}

// What a player who started the game from a menu sees of a bad stavkomir.conf.
void AppTest::badConfigurationBox()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stavkomir.conf"));
    if (content.isEmpty()) {
        // A folder under the file's name stands for a path that exists but cannot be read as a
        // file.
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The options after the program's name are not the game's own. They come back in `rest`, in
    // order, although the configuration is refused, so Qt can still be given them for the box.
    const CommandLine command = parseCommandLine({"stavkomir", "-style", "fusion"}, path.toStdString());
    QVERIFY(command.action == CommandLine::Action::Error);
    QVERIFY(command.inConfigFile);
    QCOMPARE(command.rest, (std::vector<std::string>{"stavkomir", "-style", "fusion"}));
    const QString line = QString::fromStdString(refusalLine(command));
    // The line starts with the full path and a colon, so the reader knows which file to open; the
    // cause is looked for anywhere after it.
    QVERIFY2(line.startsWith(path + u':') && line.contains(says), qPrintable(line));

    ModalAnswerer answerer;
    // Returns the exit code 1 once the box has been answered.
    QCOMPARE(refuseConfiguration(command), 1);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Application Error"));
    QVERIFY2(answerer.seen[0].text.startsWith(QStringLiteral("Exception Exception in module app_test at ")),
             qPrintable(answerer.seen[0].text));
    QVERIFY2(answerer.seen[0].text.endsWith(u'\n' + line), qPrintable(answerer.seen[0].text));
}

// What a player who started the game from a menu sees of the launcher's own failure.
void AppTest::launcherErrorBox()
{
    // A message without a full stop at the end, so the one the error box adds can be seen in the
    // comparison below.
    const std::string said = "cannot make the data folder /nowhere/stavkomir (Permission denied); make its parent "
                             "folder yours and writable, or set XDG_DATA_HOME to a folder that is";
    // The message arrives as an argument of the command line. The configuration path does not
    // exist, and that must not turn the launcher's error into one about the configuration.
    const CommandLine command = parseCommandLine({"stavkomir", "--launcher-error", said}, "/nonexistent");
    QVERIFY(command.action == CommandLine::Action::LauncherError);
    ModalAnswerer answerer;
    QCOMPARE(showLauncherError(command), 1);
    QCOMPARE(answerer.seen.size(), 1);
    // The box has the game's title and not "Application Error", because the failure is the
    // launcher's and comes with a message meant for the player.
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Ставкомир"));
    QCOMPARE(answerer.seen[0].text, QString::fromStdString(said) + u'.');
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots of AppTest. The
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(AppTest)
#include "app_test.moc"
