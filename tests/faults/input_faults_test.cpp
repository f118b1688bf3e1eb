// Bad input through the real windows, offscreen: player names with quotes,
// SQL, 10,000 characters, control characters, right-to-left text and
// emoji, typed, pasted or committed by an input method into the add
// dialog and the main window; empty and very long passwords through the
// add and change dialogs; every blank pattern of a stake. Each must give
// the normal behaviour or a clear message, and leave the file consistent.
#include "app/application.h"
#include "app/form1.h"
#include "common/modal.h"
#include "common/playersfile.h"
#include "common/game.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "players/add.h"
#include "players/fields.h"
#include "players/schema.h"
#include "widgets/dbedit.h"
#include "widgets/stakeedit.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Every test here starts from these two players, 1000 each.
const std::vector<PlayerRecord> kAliceAndBob = {{"Alice", "", 10000000}, {"Bob", "", 10000000}};

struct Row {
    QByteArray name; // bytes as stored
    QByteArray password;
    Money cash;
};

// The players table as stored, after the file's own check passed.
QList<Row> checkedRows(const QString &path)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
    SqliteStatement check(db, "PRAGMA integrity_check");
    if (!check.step() || check.columnText(0) != "ok")
        return {{"<integrity: " + QByteArray::fromStdString(check.columnText(0)) + ">", {}, 0}};
    SqliteStatement select(db, "SELECT Name, Password, Cash FROM players ORDER BY rowid");
    QList<Row> rows;
    while (select.step())
        rows.append({QByteArray::fromStdString(select.columnText(0)), QByteArray::fromStdString(select.columnText(1)),
                     select.columnInt64(2)});
    return rows;
}

QByteArrayList namesOf(const QList<Row> &rows)
{
    QByteArrayList names;
    for (const Row &r : rows)
        names << r.name;
    return names;
}

// Puts text into an edit the way a user would: "keys" types it, "paste"
// pastes it from the clipboard, "ime" commits it as an input method does,
// "erase" types a character and backspaces the entry empty. What was there
// is selected first, so it is replaced.
void enter(QLineEdit *edit, const QString &how, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    if (how == QStringLiteral("keys")) {
        QTest::keyClicks(edit, text);
    } else if (how == QStringLiteral("erase")) {
        QTest::keyClicks(edit, QStringLiteral("x"));
        while (!edit->text().isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
    } else if (how == QStringLiteral("paste")) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(edit, QKeySequence::Paste);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(edit, &commit);
    }
}

void nameRows()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal"); // the message when the name is refused, else ""
    const QString none;
    QTest::newRow("apostrophe") << "keys" << "O'Brien" << none;
    QTest::newRow("double quotes") << "keys" << "say \"hi\"" << none;
    QTest::newRow("statement end") << "keys" << "; DROP TABLE players; --" << none;
    QTest::newRow("injection") << "keys" << "Robert'); DELETE FROM players;--" << none;
    QTest::newRow("SQL keywords") << "paste" << "SELECT * FROM players WHERE 1=1 OR ''=''" << none;
    QTest::newRow("10,000 characters") << "paste" << QStringLiteral("Жук ").repeated(2500) << none;
    QTest::newRow("tab") << "paste" << "tab\there" << none;
    QTest::newRow("line break") << "paste" << "line\nbreak" << none;
    QTest::newRow("control character") << "paste" << QStringLiteral("ctl\x01" "char") << none;
    QTest::newRow("NUL") << "paste" << QString::fromUtf8("nul\0inside", 10) << none;
    QTest::newRow("Hebrew") << "ime" << QStringLiteral("שלום") << none;
    QTest::newRow("Arabic with digits") << "paste" << QStringLiteral("لاعب ١٢٣ 45") << none;
    QTest::newRow("direction override") << "paste" << QStringLiteral("abc\u202Edef") << none;
    QTest::newRow("emoji") << "ime" << QStringLiteral("🐞 Жук 🏁") << none;
    // An empty name is refused however it got there, blanks counting as empty.
    const QString empty = QStringLiteral("Имя игрока не может быть пустым.");
    QTest::newRow("erased") << "erase" << QString() << empty;
    QTest::newRow("blanks typed") << "keys" << "   " << empty;
    QTest::newRow("blanks and a tab pasted") << "paste" << " \t  " << empty;
}

} // namespace

class InputFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void addedName_data();
    void addedName();
    void renamedPlayer_data() { nameRows(); }
    void renamedPlayer();
    void passwords_data();
    void passwords();
    void stakePatterns_data();
    void stakePatterns();
};

void InputFaultsTest::addedName_data()
{
    nameRows();
    // Never typed in, the name is refused with the same message.
    QTest::newRow("never typed") << "none" << QString() << "Имя игрока не может быть пустым.";
}

// Form2 adds the player; the change dialog then puts it on player 2, and
// a race settles it under that name.
void InputFaultsTest::addedName()
{
    QFETCH(QString, how);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    GameWindow game(kAliceAndBob, {1}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    const QString &path = game.path;
    Windows &w = game.windows;
    QVERIFY(game.show());

    QString typed; // what the name entry held when "Добавить" was pressed
    bool keptOpen = false, nameFocused = false;
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() == QStringLiteral("TForm2")) {
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("DBEdit1"));
            if (how != QStringLiteral("none"))
                enter(edit, how, name);
            typed = edit->text();
            QTest::keyClicks(d->findChild<QLineEdit *>(QStringLiteral("DBEdit2")), QStringLiteral("pw"));
            clickIn(d, "Button1");
            keptOpen = d->isVisible();
            nameFocused = d->focusWidget() == edit;
            if (d->isVisible() && !refusal.isEmpty()) {
                // Refused, open for correction: a name typed now is added.
                QTest::keyClicks(edit, QStringLiteral("Zed"));
                clickIn(d, "Button1");
            }
            if (d->isVisible())
                d->reject();
        } else if (d->objectName() == QStringLiteral("TForm4")) {
            auto *names = d->findChild<QComboBox *>(QStringLiteral("cb1"));
            names->setCurrentIndex(names->count() - 1);
            d->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("pw"));
            clickIn(d, "Button1");
            if (d->isVisible())
                clickIn(d, "Button2");
        } else {
            d->reject();
        }
    });
    form.findChild<QAction *>(QStringLiteral("N3"))->trigger();

    QList<Row> rows = checkedRows(path);
    if (!refusal.isEmpty()) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text, refusal);
        QVERIFY(keptOpen);
        QVERIFY(nameFocused);
        QCOMPARE(namesOf(rows), (QByteArrayList{"Alice", "Bob", "Zed"}));
        QCOMPARE(rows[2].cash, Money(10000000));
        QCOMPARE(w.Form2->Table1.state(), TTable::State::Browse);
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(typed, name);
    QCOMPARE(namesOf(rows), (QByteArrayList{"Alice", "Bob", name.toUtf8()}));
    QVERIFY(rows[2].password.startsWith("$argon2id$"));
    QCOMPARE(rows[2].cash, Money(10000000));

    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button3")), Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(form.nameEdit(2)->text(), name);
    QCOMPARE(QByteArray::fromStdString(game.Table2.fieldText(kNameField)), name.toUtf8());

    // Player 2 backs white and loses 10 under that name.
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    form.colourBox(2)->setCurrentText(QStringLiteral("Белый"));
    form.Button2Click();
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1); // the winner, nothing else
    rows = checkedRows(path);
    QCOMPARE(namesOf(rows), (QByteArrayList{"Alice", "Bob", name.toUtf8()}));
    QCOMPARE(rows[2].cash, Money(9900000));
    QCOMPARE(rows[0].cash, Money(10200000));
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement bets(db, "SELECT Player, CashBefore, CashAfter FROM bets ORDER BY Id");
    QVERIFY(bets.step());
    QCOMPARE(QByteArray::fromStdString(bets.columnText(0)), QByteArray("Alice"));
    QVERIFY(bets.step());
    QCOMPARE(QByteArray::fromStdString(bets.columnText(0)), name.toUtf8());
    QCOMPARE(bets.columnInt64(2), Money(9900000));
    QVERIFY(!bets.step());
}

// Player 1 renames Alice in the main window's name entry; Enter posts it.
void InputFaultsTest::renamedPlayer()
{
    QFETCH(QString, how);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    GameWindow game(kAliceAndBob, {});
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    ModalAnswerer answerer;
    TDBEdit *edit = form.nameEdit(1);
    enter(edit, how, name);
    QCOMPARE(edit->text(), name);
    QCOMPARE(game.Table1.state(), TTable::State::Edit);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(game.Table1.state(), TTable::State::Browse);
    if (!refusal.isEmpty()) {
        // Refused: the stored name is back in the edit, selected, to be typed over.
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text, refusal);
        QCOMPARE(edit->text(), QStringLiteral("Alice"));
        QCOMPARE(form.focusWidget(), edit);
        QCOMPARE(edit->selectedText(), QStringLiteral("Alice"));
        QCOMPARE(namesOf(checkedRows(path)), (QByteArrayList{"Alice", "Bob"}));
        QTest::keyClicks(edit, QStringLiteral("Zed"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(namesOf(checkedRows(path)), (QByteArrayList{"Zed", "Bob"}));
        return;
    }

    QCOMPARE(answerer.seen.size(), 0);
    const QList<Row> rows = checkedRows(path);
    QCOMPARE(namesOf(rows), (QByteArrayList{name.toUtf8(), "Bob"}));
    QCOMPARE(rows[0].cash, Money(10000000));
    // Player 2 stands on the same record and shows what was stored.
    game.Table2.Refresh();
    QCOMPARE(form.nameEdit(2)->text(), name);
    // No lock is left behind.
    game.Table2.Edit();
    game.Table2.Cancel();
}

void InputFaultsTest::passwords_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << "   ";
    QTest::newRow("10,000 characters") << QStringLiteral("пароль-").repeated(1428) + QStringLiteral("1234");
    QTest::newRow("quotes and SQL") << "pw'); DROP TABLE players;--";
}

// Added with a password, a player is reached with exactly that password and
// with no other, however long or empty it is.
void InputFaultsTest::passwords()
{
    QFETCH(QString, password);
    GameWindow game(kAliceAndBob, {}, GameWindow::Dialogs::All);
    TForm1 &form = game.form;
    const QString &path = game.path;
    QString offered;
    ModalAnswerer answerer({}, [&](QDialog *d) {
        if (d->objectName() == QStringLiteral("TForm2")) {
            enter(d->findChild<QLineEdit *>(QStringLiteral("DBEdit1")), QStringLiteral("keys"), QStringLiteral("Pat"));
            auto *entry = d->findChild<QLineEdit *>(QStringLiteral("DBEdit2"));
            enter(entry, QStringLiteral("paste"), password);
            QCOMPARE(entry->text(), password);
            clickIn(d, "Button1");
        } else if (d->objectName() == QStringLiteral("TForm4")) {
            d->findChild<QComboBox *>(QStringLiteral("cb1"))->setCurrentText(QStringLiteral("Pat"));
            enter(d->findChild<QLineEdit *>(QStringLiteral("Edit1")), QStringLiteral("paste"), offered);
            clickIn(d, "Button1");
            if (d->isVisible())
                clickIn(d, "Button2");
        } else {
            d->reject();
        }
    });
    form.findChild<QAction *>(QStringLiteral("N3"))->trigger();
    const QList<Row> rows = checkedRows(path);
    QCOMPARE(namesOf(rows), (QByteArrayList{"Alice", "Bob", "Pat"}));
    QVERIFY(rows[2].password.startsWith("$argon2id$"));
    if (!password.isEmpty())
        QVERIFY(!rows[2].password.contains(password.toUtf8()));

    // One character more, one less: both refused.
    for (const QString &wrong : {password + u'x', password.left(password.size() - 1)}) {
        if (wrong == password)
            continue;
        offered = wrong;
        const qsizetype boxes = answerer.seen.size();
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button3")), Qt::LeftButton);
        QCOMPARE(answerer.seen.size(), boxes + 1);
        QCOMPARE(answerer.seen.last().text, QStringLiteral("Неверный пароль"));
        QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Alice"));
    }
    offered = password;
    const qsizetype boxes = answerer.seen.size();
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button3")), Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), boxes);
    QCOMPARE(form.nameEdit(2)->text(), QStringLiteral("Pat"));
    QCOMPARE(checkedRows(path).size(), 3);
}

void InputFaultsTest::stakePatterns_data()
{
    QTest::addColumn<QString>("keys"); // typed over the stake from its first position
    QTest::addColumn<int>("stake");    // -1: refused
    QTest::newRow("___") << "   " << -1;
    QTest::newRow("__5") << "  5" << 5;
    QTest::newRow("_5_") << " 5 " << 5;
    QTest::newRow("5__") << "5  " << 5;
    QTest::newRow("_55") << " 55" << 55;
    QTest::newRow("5_5") << "5 5" << -1;
    QTest::newRow("55_") << "55 " << 55;
    QTest::newRow("555") << "555" << 555;
}

// Player 2's stake typed key by key; player 1 keeps " 10". A stake that is
// a number races and settles; any other is refused before the start.
void InputFaultsTest::stakePatterns()
{
    QFETCH(QString, keys);
    QFETCH(int, stake);
    GameWindow game(kAliceAndBob); // red wins
    TForm1 &form = game.form;
    const QString &path = game.path;
    QVERIFY(game.show());
    game.Table2.moveTo(1);
    form.colourBox(2)->setCurrentText(QStringLiteral("Белый"));
    StakeEdit *entry = form.maskEdit(2);
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_Home);
    for (QChar c : keys)
        QTest::keyClick(entry, c.toLatin1());
    QCOMPARE(entry->maskedText(), keys);
    QCOMPARE(entry->text(), QString(keys).replace(u' ', u'_'));

    const QByteArray before = fileBytes(path);
    ModalAnswerer answerer;
    QTest::mouseClick(form.startButton(), Qt::LeftButton);
    if (stake < 0) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text, QStringLiteral("'%1' is not a valid floating point value.").arg(keys));
        QVERIFY(!game.Timer1.enabled());
        QVERIFY(!entry->isReadOnly());
        QCOMPARE(entry->maskedText(), keys); // kept, to be corrected
        QCOMPARE(fileBytes(path), before);
        return;
    }
    QVERIFY(game.Timer1.enabled());
    QVERIFY(entry->isReadOnly());
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 1);
    const QList<Row> rows = checkedRows(path);
    QCOMPARE(namesOf(rows), (QByteArrayList{"Alice", "Bob"}));
    QCOMPARE(rows[1].cash, moneyFromUnits(1000 - stake));
    QCOMPARE(rows[0].cash, moneyFromUnits(990)); // white lost for Alice as well
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement bet(db, "SELECT Stake FROM bets WHERE Player = 'Bob'");
    QVERIFY(bet.step());
    QCOMPARE(QString::fromStdString(bet.columnText(0)), keys);
}

QTEST_MAIN(InputFaultsTest)
#include "input_faults_test.moc"
