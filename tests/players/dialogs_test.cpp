// Tests of the player dialogs, driven as a user would: the dialogs are opened
// through the entry points the main window calls, a zero timer drives the
// open dialog, and the boxes it opens on top are answered by ModalAnswerer.

#include "common/hashing.h"
#include "common/modal.h"
#include "common/slowhash.h"
#include "common/playersfile.h"
#include "db/table.h"
#include "players/Unit4.h"
#include "players/add.h"
#include "players/del.h"
#include "players/fields.h"
#include "players/pass.h"
#include "players/passwordprompt.h"
#include "players/schema.h"
#include "players/seat.h"
#include "widgets/dbedit.h"
#include "widgets/dbgrid.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <sodium.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Cash is kept as a whole number at this scale, and the grid divides it back: 10000000 / 10000
// shows as "1000", and the 50000 that gridRecoversFromUnreadableRecord stores shows as "5".
constexpr long long kThousand = 10000000; // 1000 in ten-thousandths

// Serves in both directions: tests build fixtures from it, and PlayersFile::rows() fills it from
// the database, so expected and found records can be compared field by field.
struct Row {
    std::string name;
    std::string password; // as stored
    long long cash = kThousand;
    // Filled from the file by rows(). When a Row is used as a fixture this value is ignored,
    // because the constructor of PlayersFile passes on just the name, the password and the cash.
    bool cashIsInteger = true;
};

// An Argon2id hash made with the least work the library allows, so fixtures
// stay fast; the verifier treats it like any other.
std::string quickHash(const std::string &typed)
{
    // A negative result is the sole failure: sodium_init() gives 0 the first time and 1 when the
    // library is already set up, so calling it for each hash is harmless.
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init failed");
    // STRBYTES counts the terminating zero, and the library pads the rest of the buffer with
    // zeros. The return below therefore copies just the text of the hash, not the whole array.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, typed.data(), typed.size(), crypto_pwhash_argon2id_OPSLIMIT_MIN,
                              crypto_pwhash_argon2id_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("crypto_pwhash_str_alg failed");
    return out;
}

// Checks a typed password against a stored hash without the game's own code, so a mistake there
// cannot hide itself. Stored text that is not a valid hash gives false, even when it equals what
// was typed.
bool verifies(const std::string &stored, const std::string &typed)
{
    // The length test comes first because a valid hash string with its zero fits in STRBYTES;
    // anything longer is turned down before the library sees it. The verify call returns 0 for a
    // match.
    return stored.size() < crypto_pwhash_STRBYTES &&
           crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
}

// Types text key by key; QTest::keyClicks knows only ASCII.
void typeText(QWidget *widget, const QString &text)
{
    // The loop goes by UTF-16 units. An ASCII unit becomes a real key press. Any other, such as a
    // Cyrillic letter, is sent as an unknown key that carries the character as its text, which is
    // what a line edit inserts.
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A fresh players file in a folder of its own, holding rows in rowid order.
class PlayersFile {
public:
    // The file is written once, here, and tests then change it through the dialogs, addPlayer(),
    // run() or a helper process. Declare a PlayersFile before the cursors and dialogs that use it:
    // they are then destroyed first, while the folder still exists.
    explicit PlayersFile(const std::vector<Row> &rows)
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        m_path = m_dir.filePath(QStringLiteral("table.db")).toStdString();
        std::vector<PlayerRecord> records;
        // Records are handed over in the order given, so index 0 of the vector becomes the first
        // record. The tests count on this when they address players by row number.
        for (const Row &r : rows)
            records.push_back({r.name, r.password, r.cash});
        writePlayersFile(m_path, records);
    }

    const std::string &path() const { return m_path; }

    // Reads through a new connection on each call, so it shows what has been written to the file,
    // not what a dialog's cursor holds in a record still being filled. That lets a test call it
    // while a dialog is open.
    std::vector<Row> rows() const
    {
        sqlite3 *db = open();
        sqlite3_stmt *st = nullptr;
        // typeof() reports how SQLite really stored the value. Reading the column as an integer
        // would convert text or a real number without complaint, so the storage class has to be
        // fetched separately.
        if (sqlite3_prepare_v2(db, "SELECT Name, Password, Cash, typeof(Cash) FROM players ORDER BY rowid", -1, &st,
                               nullptr) != SQLITE_OK)
            fail(db, "select");
        std::vector<Row> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto text = [&](int c) { return std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, c))); };
            out.push_back({text(0), text(1), sqlite3_column_int64(st, 2), text(3) == "integer"});
        }
        // The statement must be finalized before the connection is closed: sqlite3_close refuses
        // to close a connection that still has an open statement.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    QStringList names() const
    {
        QStringList out;
        for (const Row &r : rows())
            out << QString::fromStdString(r.name);
        return out;
    }

    // Adds a player through a cursor of its own, as another window would.
    void addPlayer(const std::string &name) const
    {
        // The cursor lives just for this call, so the dialog under test learns of the new record
        // through the file and its next re-read, not through a shared object. Only the name is
        // set; the other fields stay as Append leaves them.
        TTable other("Other", m_path, playersShape());
        other.Open();
        other.Append();
        other.setFieldText(kNameField, name);
        other.Post();
    }

    // SQL from another connection, as another program would run it.
    void run(const std::string &sql) const
    {
        // Throws when the SQL fails, with the SQL itself in the message, so a mistyped fixture
        // statement does not pass as a change that had no effect.
        sqlite3 *db = open();
        exec(db, sql);
        sqlite3_close(db);
    }

private:
    // The caller owns the returned connection and must close it. On failure there is nothing to
    // close, because fail() has done so already: SQLite can hand out a handle even when opening
    // did not succeed.
    sqlite3 *open() const
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open(m_path.c_str(), &db) != SQLITE_OK)
            fail(db, "open");
        return db;
    }
    static void exec(sqlite3 *db, const std::string &sql)
    {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(db, sql);
    }
    [[noreturn]] static void fail(sqlite3 *db, const std::string &what)
    {
        // The message is copied before the close because the text from sqlite3_errmsg belongs to
        // the connection and goes with it.
        const std::string message = what + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }

    // Owns the folder and deletes it, with the database inside, when the fixture goes. Each
    // PlayersFile has a folder of its own, so tests cannot see each other's records.
    QTemporaryDir m_dir;
    std::string m_path;
};

// Answers a message box by its button labelled exactly "OK". A box without such a button, or
// another kind of dialog, is rejected instead, so the modal loop waiting on it still ends and the
// test fails on its comparisons rather than hanging.
ModalAnswerer::Answer pressOk()
{
    return [](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QLatin1String("OK")) {
                    b->click();
                    return;
                }
        }
        static_cast<QDialog *>(w)->reject();
    };
}

// Types text into a password prompt and accepts it; anything else is cancelled.
ModalAnswerer::Answer typePassword(const QString &text)
{
    // The text is captured by value because the answer runs later, when the box appears, and the
    // caller's string may be gone by then.
    return [text](QWidget *w) {
        auto *prompt = qobject_cast<QInputDialog *>(w);
        auto *edit = w->findChild<QLineEdit *>();
        // The echo mode is part of the condition, so a prompt that showed the password in clear
        // would be cancelled, and the test expecting the password to be accepted would fail.
        if (!prompt || !edit || edit->echoMode() != QLineEdit::Password) {
            static_cast<QDialog *>(w)->reject();
            return;
        }
        typeText(edit, text);
        prompt->accept();
    };
}

ModalAnswerer::Answer cancelBox()
{
    // The cast needs the widget to be a QDialog, which holds for the message boxes and input
    // prompts these tests answer.
    return [](QWidget *w) { static_cast<QDialog *>(w)->reject(); };
}

// Runs drive once dialog is shown by the exec that follows; whatever drive
// leaves open is closed, so the exec always returns.
template <class F>
void whenShown(QDialog &dialog, F drive)
{
    // A zero timer fires once an event loop runs, which is inside the exec that follows. So call
    // whenShown before the exec, and let no other event loop run between them. The closure is
    // copied, but what it captures by reference must live until the exec returns, as the locals of
    // the tests do. With the dialog as context, the call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, &dialog, [&dialog, drive] {
        drive();
        // The base class done() is named explicitly, so an override in the dialog is bypassed and
        // nothing but the closing happens. The result is then Rejected, which is how a test
        // expecting Accepted notices that its own steps did not close the dialog.
        if (dialog.isVisible())
            dialog.QDialog::done(QDialog::Rejected);
    });
}

// Passwords are hashed and checked on a pool thread, so a click can return before its effect is
// there. Waiting here lets the next line of a test look at the outcome. pswClosedWhileChecking
// uses QTest::mouseClick directly because it needs the check to be still running.
void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    finishHashing();
}

// Empties the edit by selecting everything and pressing Delete, as a user would, so the data-aware
// edit sees key presses and not a setText from outside.
void retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    typeText(edit, text);
}

QStringList comboItems(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Reads the model and not the painted cells, so rows scrolled out of view are included: for the
// table of 500 players it returns every name. The values are the display texts, for example "1000"
// for cash.
QStringList gridColumn(const QTableView *grid, int column)
{
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, column).data().toString();
    return out;
}

// The click goes to the viewport because visualRect gives viewport coordinates. The row has to be
// scrolled into view, since the rectangle of a hidden row lies outside the area that can be
// clicked.
void clickRow(QTableView *grid, int row)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 0)).center());
}

// Names the record the cursor stands on, which is how the tests tell where a dialog has left a
// cursor.
QString currentName(const TTable &t) { return QString::fromStdString(t.fieldText(kNameField)); }

// The main window's two player cursors on the file, as the password dialog
// is handed them: player 1 on record row1, player 2 on record row2.
struct PlayerCursors {
    // Rows count from 0, so on the file of threePlayers() the arguments 1 and 2 put the cursors on
    // Alice and Bob. The cursors are opened first, as moving needs an open table.
    PlayerCursors(const PlayersFile &file, int row1, int row2)
        : Table1("Table1", file.path(), playersShape()), Table2("Table2", file.path(), playersShape())
    {
        Table1.Open();
        Table2.Open();
        Table1.moveTo(row1);
        Table2.moveTo(row2);
    }

    TTable Table1;
    TTable Table2;
};

// Makes the engine fail in the same way the dialog will and returns the text its error box would
// show, so the tests need no copy of the engine's wording. An empty result means nothing was
// thrown; callers check for that first, or a comparison with it would prove nothing.
QString engineMessage(const std::function<void()> &failing)
{
    try {
        failing();
    } catch (const std::exception &e) {
        return errorBoxText(QString::fromUtf8(e.what()));
    }
    return {};
}

const QString kWrongPassword = QStringLiteral("Неверный пароль");
// The hash below asks for m=1048576 KiB, which is four times the 256 MiB named here, while its 4
// passes are within the limit of 8. Memory alone is the reason it is refused.
const QString kTooCostly = QStringLiteral("Пароль не проверен: сохранённый хеш пароля требует больше памяти или "
                                          "времени, чем позволяет игра (не больше 256 МиБ памяти и 8 проходов).");
// "secret", hashed by libsodium's crypto_pwhash_str with its sensitive limits
// (1 GiB, 4 passes): verifying it takes seconds, so the game does not.
const std::string kSensitiveHash =
    "$argon2id$v=19$m=1048576,t=4,p=1$zFOQyFD3OcOgH9L7U2RhtA$jlgD7atAgsXo9Pnzfc7Ph5jXJx9h21IrJTi83COWO/c";

// Computer, Alice ("alpha"), Bob ("bravo"): the players of the password tests.
std::vector<Row> threePlayers()
{
    // The hashes are made anew on each call and carry a random salt, so the stored strings differ
    // from run to run. Tests therefore verify a password against them and do not compare the text.
    return {{"Computer", ""}, {"Alice", quickHash("alpha")}, {"Bob", quickHash("bravo")}};
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, and init() and cleanup() run around each row. Keep
// helpers out of the slots section, or they would be run as tests.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void formSettings_data();
    void formSettings();
    void passwordPrompt_data();
    void passwordPrompt();

    void addStoresHashedPlayer_data();
    void addStoresHashedPlayer();
    void addTakenNameKeepsRecordBeingFilled();
    void addClosedWithoutAddingLeavesTable_data();
    void addClosedWithoutAddingLeavesTable();

    void deleteSelected_data();
    void deleteSelected();
    void deleteOnEmptyTable();
    void deleteShowsTableAsItIsNow();
    void deleteGridFarDown_data();
    void deleteGridFarDown();
    void deleteByKeyboard_data();
    void deleteByKeyboard();
    void gridRecoversFromUnreadableRecord();
    void linkEndsWhenEitherSideGoes();
    void deleteWithHashTooCostly();
    void deleteChecksTheRecordAsItIsNow_data();
    void deleteChecksTheRecordAsItIsNow();
    void deletedRecordMovesMainCursor_data();
    void deletedRecordMovesMainCursor();

    void changeListsEveryPlayerAfresh();
    void changeChecksPassword_data();
    void changeChecksPassword();
    void changeIgnoresEnterAndEsc_data();
    void changeIgnoresEnterAndEsc();

    void pswOk_data();
    void pswHashTooCostly_data();
    void pswHashTooCostly();
    void pswOk();
    void pswOkClosesWhenAStepFails();
    void pswCancel_data();
    void pswCancel();
    void pswClosedWhileChecking_data();
    void pswClosedWhileChecking();
    void pswMarkerStartsAsOne();

private:
    // Restarted for each data row by init() and stopped by cleanup(). It can fire while a dialog
    // is open because the dialog's own event loop delivers its timeout.
    QTimer m_watchdog;
    // Carries the verdict from the timeout to cleanup(), where the failure is recorded: inside the
    // handler the test is still in the middle of a modal call.
    bool m_watchdogFired = false;
};

void DialogsTest::init()
{
    // A test that leaves a modal window waiting must fail, not hang.
    m_watchdogFired = false;
    // The timer is a member and outlives a single test, so earlier connections are removed first.
    // Without that, each row would add one more handler to the same timeout.
    m_watchdog.setSingleShot(true);
    m_watchdog.disconnect();
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        m_watchdogFired = true;
        // Modal windows can be stacked, such as a message box over a prompt over a dialog. Closing
        // the top one makes the next one active, so the loop works downwards. The fixed count ends
        // it even if a window does not go away.
        for (int i = 0; i < 20; ++i)
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->QDialog::done(QDialog::Rejected);
    });
    // The limit is 60000 ms for one data row, not for the whole run, because init() starts it
    // again each time.
    m_watchdog.start(60000);
}

void DialogsTest::cleanup()
{
    // Stopped before the check, so a late timeout cannot close a window of the next test.
    m_watchdog.stop();
    QVERIFY2(!m_watchdogFired, "a modal window had to be closed by the watchdog");
}

// --- form settings ----------------------------------------------------------

void DialogsTest::formSettings_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<bool>("fixedSize");
    QTest::addColumn<QPoint>("position"); // (-1, -1): centred on the screen
    QTest::addColumn<bool>("closeButton");
    QTest::addColumn<QString>("passwordEdit");

    // Columns are dialog key, title, client size, fixed size, position, close button and password
    // edit. An empty last column, as for the delete dialog, skips the checks on the password edit.
    QTest::newRow("add") << "add" << "Добавление" << QSize(135, 127) << true << QPoint(207, 107) << true << "DBEdit2";
    QTest::newRow("delete") << "del" << "Удаление игрока" << QSize(249, 195) << false << QPoint(207, 107) << true
                            << "";
    QTest::newRow("change") << "Unit4" << "Смена" << QSize(163, 78) << true << QPoint(207, 120) << false << "Edit1";
    QTest::newRow("password") << "pass" << "Password Dialog" << QSize(233, 93) << true << QPoint(-1, -1) << true
                              << "Password";
}

void DialogsTest::formSettings()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QFETCH(QSize, clientSize);
    QFETCH(bool, fixedSize);
    QFETCH(QPoint, position);
    QFETCH(bool, closeButton);
    QFETCH(QString, passwordEdit);

    // Declared before the dialog pointer so that the dialog, which may hold the table open, is
    // destroyed before the folder is removed. The dialogs are built but not shown: these settings
    // must be in place after construction.
    PlayersFile file(threePlayers());
    std::unique_ptr<QDialog> d;
    if (dialog == "add")
        d = std::make_unique<TForm2>(file.path());
    else if (dialog == "del")
        d = std::make_unique<TForm3>(file.path());
    else if (dialog == "Unit4")
        d = std::make_unique<TForm4>();
    else
        d = std::make_unique<Tpsw>();

    QCOMPARE(d->windowTitle(), title);
    QCOMPARE(d->size(), clientSize);
    // A window has a fixed size when its minimum and maximum agree. The delete dialog must not, so
    // the comparison is with the expected flag and works in both directions.
    QCOMPARE(d->minimumSize() == d->maximumSize(), fixedSize);
    // A negative x stands for "centred". That case allows a total offset of 2 pixels, because
    // halving odd sizes such as 233 by 93 rounds.
    if (position.x() >= 0)
        QCOMPARE(d->pos(), position);
    else
        QVERIFY((d->frameGeometry().center() - d->screen()->availableGeometry().center()).manhattanLength() <= 2);
    const Qt::WindowFlags flags = d->windowFlags();
    // The system menu goes together with the close button: both are present or, in the "Unit4"
    // dialog, both are absent.
    QCOMPARE(bool(flags & Qt::WindowCloseButtonHint), closeButton);
    QCOMPARE(bool(flags & Qt::WindowSystemMenuHint), closeButton);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    if (!passwordEdit.isEmpty()) {
        auto *edit = d->findChild<QLineEdit *>(passwordEdit);
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // A line edit drops what is typed beyond its maximum length. Passwords longer than six
        // characters have to fit whole, which changeChecksPassword also tries with a long one.
        QVERIFY(edit->maxLength() > 6);
    }
}

void DialogsTest::passwordPrompt_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("typed");

    QTest::newRow("accepted") << true << "пароль 123";
    // An accepted empty password and a cancelled prompt are different answers: the first must come
    // back as an empty string, the second as no value. Players stored without a password depend on
    // that.
    QTest::newRow("accepted empty") << true << "";
    QTest::newRow("cancelled") << false << "typed, then cancelled";
}

void DialogsTest::passwordPrompt()
{
    QFETCH(bool, accept);
    QFETCH(QString, typed);

    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString title;
    // Runs inside the modal loop of askPassword. The echo mode and title are copied out here
    // because the prompt no longer exists once the call has returned.
    ModalAnswerer boxes({[&](QWidget *w) {
        auto *prompt = static_cast<QInputDialog *>(w);
        echo = prompt->findChild<QLineEdit *>()->echoMode();
        title = prompt->windowTitle();
        typeText(prompt->findChild<QLineEdit *>(), typed);
        accept ? prompt->accept() : prompt->reject();
    }});
    const std::optional<std::string> got = askPassword(nullptr, "Удаление игрока", "Пароль игрока Alice:");

    QCOMPARE(boxes.texts, QStringList{"Пароль игрока Alice:"});
    QCOMPARE(title, QStringLiteral("Удаление игрока"));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(got.has_value(), accept);
    // The text is compared just for the accepted rows, as the optional holds nothing after a
    // cancel and must not be dereferenced.
    if (accept)
        QCOMPARE(QString::fromStdString(*got), typed);
}

// --- add --------------------------------------------------------------------

void DialogsTest::addStoresHashedPlayer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");

    QTest::newRow("latin") << "Dora" << "s3cret!";
    QTest::newRow("cyrillic") << "Маша" << "пароль";
    // An empty password is hashed like any other here: the test expects the stored text to begin
    // with "$argon2id$", not to be empty.
    QTest::newRow("empty password") << "Eve" << "";
    QTest::newRow("long password") << "Fay" << "a password much longer than six characters";
}

void DialogsTest::addStoresHashedPlayer()
{
    QFETCH(QString, name);
    QFETCH(QString, password);

    PlayersFile file({{"Computer", ""}, {"Alice", quickHash("alpha")}});
    TForm2 form(file.path());
    auto *nameEdit = form.findChild<QLineEdit *>("DBEdit1");
    auto *passwordEdit = form.findChild<QLineEdit *>("DBEdit2");
    auto *add = form.findChild<QPushButton *>("Button1");
    QVERIFY(nameEdit && passwordEdit && add);
    QCOMPARE(add->text(), QStringLiteral("Добавить"));

    // No answers are prepared because no box is expected; the comparison of boxes.texts with an
    // empty list confirms that none was opened.
    ModalAnswerer boxes(ModalAnswerer::Answers{});
    whenShown(form, [&] {
        typeText(nameEdit, name);
        typeText(passwordEdit, password);
        click(add);
    });
    QCOMPARE(form.openAdd(), int(QDialog::Accepted));

    QCOMPARE(boxes.texts, QStringList());
    // Two players were there before, so three records are expected, and the new one is the last
    // because rows come in rowid order.
    const std::vector<Row> rows = file.rows();
    QCOMPARE(rows.size(), std::size_t(3));
    const Row &added = rows.back();
    QCOMPARE(QString::fromStdString(added.name), name);
    QVERIFY(added.password.starts_with("$argon2id$"));
    QVERIFY(added.password != password.toStdString());
    QVERIFY(verifies(added.password, password.toStdString()));
    // The counter-check with one extra character shows that the hash depends on the password and
    // does not accept whatever is offered.
    QVERIFY(!verifies(added.password, password.toStdString() + "x"));
    // A new player must get 1000 in the same integer form as the others, so the storage class is
    // checked as well as the value.
    QVERIFY(added.cashIsInteger);
    QCOMPARE(added.cash, kThousand);
    // The dialog's cursor stays on the record it posted.
    QCOMPARE(form.Table1.state(), TTable::State::Browse);
    QCOMPARE(currentName(form.Table1), name);
}

void DialogsTest::addTakenNameKeepsRecordBeingFilled()
{
    PlayersFile file({{"Computer", ""}, {"Alice", quickHash("alpha")}});
    const QString refusal = engineMessage([&] {
        // The probe is named "Table1" like the dialog's cursor, because the engine puts the
        // cursor's name into its messages and the two texts have to agree. Its failed record is
        // dropped with it, so the file still holds just the two players.
        TTable probe("Table1", file.path(), playersShape());
        probe.Open();
        probe.Append();
        probe.setFieldText(kNameField, "Alice");
        probe.Post();
    });
    QVERIFY(!refusal.isEmpty());

    TForm2 form(file.path());
    auto *nameEdit = form.findChild<QLineEdit *>("DBEdit1");
    auto *passwordEdit = form.findChild<QLineEdit *>("DBEdit2");
    auto *add = form.findChild<QPushButton *>("Button1");
    QVERIFY(nameEdit && passwordEdit && add);

    ModalAnswerer boxes({pressOk()});
    bool openAfterRefusal = false;
    TTable::State stateAfterRefusal = TTable::State::Browse;
    QString nameAfterRefusal;
    QStringList namesAfterRefusal;
    // The state after the refusal has to be copied here, between the two clicks. By the time
    // openAdd returns, the second attempt has changed the form, the cursor and the file.
    whenShown(form, [&] {
        typeText(nameEdit, "Alice");
        typeText(passwordEdit, "secret");
        click(add);
        openAfterRefusal = form.isVisible();
        stateAfterRefusal = form.Table1.state();
        nameAfterRefusal = nameEdit->text();
        // Read from the file while the dialog is still open, to show that the refused record was
        // not written even for a moment between the attempts.
        namesAfterRefusal = file.names();
        // The record is still being filled: a free name completes it.
        retype(nameEdit, "Alina");
        click(add);
    });
    QCOMPARE(form.openAdd(), int(QDialog::Accepted));

    QCOMPARE(boxes.texts, QStringList{refusal});
    QVERIFY(openAfterRefusal);
    QCOMPARE(stateAfterRefusal, TTable::State::Insert);
    QCOMPARE(nameAfterRefusal, QStringLiteral("Alice"));
    QCOMPARE(namesAfterRefusal, (QStringList{"Computer", "Alice"}));
    QCOMPARE(file.names(), (QStringList{"Computer", "Alice", "Alina"}));
    // The password was typed once, before the refusal. That it still verifies after the second
    // click shows that the first attempt did not leave its hash in the field to be hashed again.
    QVERIFY(verifies(file.rows().back().password, "secret"));
}

void DialogsTest::addClosedWithoutAddingLeavesTable_data()
{
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<bool>("escape"); // else the title bar's close

    QTest::newRow("name typed, closed") << "Zed" << false;
    QTest::newRow("name typed, Esc") << "Zed" << true;
    QTest::newRow("nothing typed, closed") << "" << false;
}

void DialogsTest::addClosedWithoutAddingLeavesTable()
{
    QFETCH(QString, typedName);
    QFETCH(bool, escape);

    PlayersFile file({{"Computer", ""}, {"Alice", quickHash("alpha")}});
    TForm2 form(file.path());
    auto *nameEdit = form.findChild<QLineEdit *>("DBEdit1");
    auto *passwordEdit = form.findChild<QLineEdit *>("DBEdit2");
    auto *add = form.findChild<QPushButton *>("Button1");
    QVERIFY(nameEdit && passwordEdit && add);

    ModalAnswerer boxes(ModalAnswerer::Answers{});
    whenShown(form, [&] {
        typeText(nameEdit, typedName);
        typeText(passwordEdit, "secret");
        // Both ways out must drop the record being filled: Esc goes through the focused edit, and
        // close() stands for the title bar. Afterwards the cursor has to be back in Browse, with
        // nothing added to the file.
        if (escape)
            QTest::keyClick(nameEdit, Qt::Key_Escape);
        else
            form.close();
    });
    QCOMPARE(form.openAdd(), int(QDialog::Rejected));
    QCOMPARE(file.names(), (QStringList{"Computer", "Alice"}));
    QCOMPARE(form.Table1.state(), TTable::State::Browse);

    // The next opening starts clean: the dropped record is not posted then.
    QString passwordAtReopen = "not read";
    // The same form object is opened a second time, so anything left from the first round would
    // show. The starting text "not read" differs from the expected empty one, so the comparison
    // also fails if the steps did not run.
    whenShown(form, [&] {
        passwordAtReopen = passwordEdit->text();
        typeText(nameEdit, "Yan");
        typeText(passwordEdit, "yankee");
        click(add);
    });
    QCOMPARE(form.openAdd(), int(QDialog::Accepted));
    QCOMPARE(passwordAtReopen, QString());
    QCOMPARE(file.names(), (QStringList{"Computer", "Alice", "Yan"}));
    QCOMPARE(boxes.texts, QStringList());
}

// --- delete -----------------------------------------------------------------

void DialogsTest::deleteSelected_data()
{
    // After a deletion the cursor goes to the record that follows, or to the one before when the
    // last was deleted. Deleting row 2 of the five leads to "COMPUTER"; deleting row 4, Bob, leads
    // back to "COMPUTER" too. A refusal or a cancel leaves it where it was.
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("cancelPrompt");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("currentAfter");

    const auto prompt = [](const char *name) { return QStringLiteral("Пароль игрока %1:").arg(QLatin1String(name)); };
    // Rows: Computer, Alice ("alpha"), computer ("lower"), COMPUTER (""), Bob (stored as plain "plain").
    QTest::newRow("Computer is refused without a word") << 0 << false << "" << QStringList() << false << "Computer";
    QTest::newRow("computer in lower case is deleted")
        << 2 << false << "lower" << QStringList{prompt("computer")} << true << "COMPUTER";
    QTest::newRow("COMPUTER in upper case, empty password")
        << 3 << false << "" << QStringList{prompt("COMPUTER")} << true << "Bob";
    QTest::newRow("right password") << 1 << false << "alpha" << QStringList{prompt("Alice")} << true << "computer";
    QTest::newRow("wrong password is refused")
        << 1 << false << "alpha!" << QStringList{prompt("Alice"), kWrongPassword} << false << "Alice";
    QTest::newRow("prompt cancelled") << 1 << true << "alpha" << QStringList{prompt("Alice")} << false << "Alice";
    QTest::newRow("plain stored text, last record")
        << 4 << false << "plain" << QStringList{prompt("Bob")} << true << "COMPUTER";
    QTest::newRow("plain stored text in another case")
        << 4 << false << "Plain" << QStringList{prompt("Bob"), kWrongPassword} << false << "Bob";
}

void DialogsTest::deleteSelected()
{
    QFETCH(int, row);
    QFETCH(bool, cancelPrompt);
    QFETCH(QString, typed);
    QFETCH(QStringList, seen);
    QFETCH(bool, deleted);
    QFETCH(QString, currentAfter);

    // Three names differ in case alone, to show that the protection of "Computer" is by exact
    // spelling and that the table accepts such names side by side. Bob's password is stored as
    // plain text, which is compared with case.
    PlayersFile file({{"Computer", ""},
                      {"Alice", quickHash("alpha")},
                      {"computer", quickHash("lower")},
                      {"COMPUTER", ""},
                      {"Bob", "plain"}});
    // Taken from the file before the dialog touches it, and shortened by the chosen row when the
    // deletion should succeed. Both the file and the grid are later compared with this one list.
    QStringList expectedNames = file.names();
    const QString chosen = expectedNames[row];
    if (deleted)
        expectedNames.removeAt(row);

    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    auto *remove = form.findChild<QPushButton *>("Button1");
    auto *exit = form.findChild<QPushButton *>("Button2");
    QVERIFY(grid && remove && exit);
    QCOMPARE(remove->text(), QStringLiteral("Удалить"));
    QCOMPARE(exit->text(), QStringLiteral("Выход"));

    std::vector<ModalAnswerer::Answer> answers;
    // Row 0 gets no prompt answer because "Computer" is refused before any password is asked. The
    // OK added after it is for the wrong-password box and stays unused in the rows where none
    // appears.
    if (row != 0)
        answers.push_back(cancelPrompt ? cancelBox() : typePassword(typed));
    answers.push_back(pressOk());
    ModalAnswerer boxes(answers);

    QString selected;
    bool openAfterDelete = false;
    QStringList gridNames, gridCash;
    int gridRow = -1;
    QString cursorName;
    // The grid and cursor are read before the exit button is pressed, while the dialog is still
    // open, since the point is that they follow the deletion at once and not at the next opening.
    whenShown(form, [&] {
        clickRow(grid, row);
        selected = currentName(form.Table1);
        click(remove);
        openAfterDelete = form.isVisible();
        gridNames = gridColumn(grid, 0);
        gridCash = gridColumn(grid, 1);
        gridRow = grid->currentIndex().row();
        cursorName = currentName(form.Table1);
        click(exit);
    });
    form.openDelete();

    QCOMPARE(selected, chosen);
    QCOMPARE(boxes.texts, seen);
    QVERIFY(openAfterDelete);
    QVERIFY(!form.isVisible());
    QCOMPARE(file.names(), expectedNames);
    // The grid follows the table and stands on the cursor's record.
    QCOMPARE(gridNames, expectedNames);
    QCOMPARE(gridCash.size(), expectedNames.size());
    QCOMPARE(cursorName, currentAfter);
    // Ties the grid to the cursor: the highlighted row must be the position of the cursor's record
    // in the new list. After "computer" is deleted, "COMPUTER" is at index 2 and so is the grid.
    // indexOf compares with case, so the similar names do not confuse it.
    QCOMPARE(gridRow, int(expectedNames.indexOf(currentAfter)));
}

void DialogsTest::deleteOnEmptyTable()
{
    PlayersFile file({});
    TForm3 form(file.path());
    auto *remove = form.findChild<QPushButton *>("Button1");
    QVERIFY(remove);

    ModalAnswerer boxes({pressOk()});
    bool openAfter = false;
    whenShown(form, [&] {
        click(remove);
        openAfter = form.isVisible();
    });
    form.openDelete();

    // The engine's message is expected alone, so no password prompt came before it: with no record
    // there is no player to ask about.
    QCOMPARE(boxes.texts, QStringList{"Table1: Cannot perform this operation on an empty dataset."});
    QVERIFY(openAfter);
}

void DialogsTest::deleteShowsTableAsItIsNow()
{
    PlayersFile file(threePlayers());
    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    QVERIFY(grid);
    // The grid is filled as soon as the form is built, before it is opened. That makes the next
    // step meaningful: the added player can only appear if opening the dialog reads the table
    // again.
    QCOMPARE(gridColumn(grid, 0), (QStringList{"Computer", "Alice", "Bob"}));

    file.addPlayer("Newbie");
    QStringList shown;
    whenShown(form, [&] { shown = gridColumn(grid, 0); });
    form.openDelete();
    QCOMPARE(shown, (QStringList{"Computer", "Alice", "Bob", "Newbie"}));
}

void DialogsTest::deleteGridFarDown_data()
{
    // Keys in the grid: E Ctrl+End, H Ctrl+Home, P Page Down, U Up, D Down.
    QTest::addColumn<QString>("before");  // with the dialog open, before another copy's change
    QTest::addColumn<QString>("change");  // SQL another copy runs meanwhile
    QTest::addColumn<QString>("during");  // then, without the dialog opened again
    QTest::addColumn<QString>("current"); // the player it stands on then, "" for any
    QTest::addColumn<QString>("after");   // once the dialog is opened again
    QTest::addColumn<QString>("last");    // where that leaves it, "" for any
    // The new record gets the highest rowid, so it appears after P499 and is the one that Ctrl+End
    // reaches in the row that uses it.
    const QString q1 = "INSERT INTO players (Name, Password, Cash) VALUES ('Q1', '', 0)";
    // Names have three digits with leading zeros, so text order equals number order and Name <
    // 'P100' removes exactly P000 to P099. The cursor must stay on P499 though its position falls
    // from 499 to 399.
    QTest::newRow("at the last, others delete before it")
        << "E" << "DELETE FROM players WHERE Name < 'P100'" << "" << "P499" << "" << "P499";
    // Nothing re-reads the table between the deletion and the first look, so the cursor still
    // reports P499. Opening the dialog again finds that record gone, and P498, the one before it,
    // takes its place.
    QTest::newRow("at the last, others delete it") << "E" << "DELETE FROM players WHERE Name = 'P499'" << ""
                                                   << "P499" << "" << "P498";
    // Up leads from index 499 to index 498. With P498 gone, P499 itself is what stands at index
    // 498, so the cursor is expected on P499 still.
    QTest::newRow("at the last, the row above goes, Up")
        << "E" << "DELETE FROM players WHERE Name = 'P498'" << "U" << "P499" << "" << "P499";
    QTest::newRow("at the last, the middle goes, Ctrl+Home")
        << "E" << "DELETE FROM players WHERE Name BETWEEN 'P200' AND 'P299'" << "H" << "P000" << "UE" << "P499";
    // How far a Page Down goes depends on the height of the grid, so the player reached is left
    // open here and just the agreement between grid and cursor is checked.
    QTest::newRow("pages down, others add, Down, then the last") << "PPPPP" << q1 << "D" << "" << "E" << "Q1";
    QTest::newRow("pages down, others delete above, Up") << "PPPPPPPP" << "DELETE FROM players WHERE Name < 'P050'"
                                                         << "U" << "" << "" << "";
}

// A grid scrolled far down a long table while another copy of the game
// changes it: the grid shows the table as it is once it reads it again, and
// the row it stands on is the cursor's record.
void DialogsTest::deleteGridFarDown()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(QString, during);
    QFETCH(QString, current);
    QFETCH(QString, after);
    QFETCH(QString, last);
    std::vector<Row> rows;
    // Five hundred rows, P000 to P499, are far more than the dialog can show at once, so the grid
    // has to scroll. Passwords stay empty because this test deletes nothing through the dialog.
    for (int i = 0; i < 500; ++i)
        rows.push_back({QString::asprintf("P%03d", i).toStdString(), ""});
    PlayersFile file(rows);
    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    QVERIFY(grid);
    auto press = [&](const QString &keys) {
        for (const QChar k : keys) {
            switch (k.unicode()) {
            case u'E': QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier); break;
            case u'H': QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier); break;
            case u'P': QTest::keyClick(grid, Qt::Key_PageDown); break;
            case u'D': QTest::keyClick(grid, Qt::Key_Down); break;
            default: QTest::keyClick(grid, Qt::Key_Up); break;
            }
        }
    };
    // What the grid shows, the row it stands on and the cursor's record.
    struct Seen {
        QStringList names;
        int row = -1;
        QString cursor;
    };
    auto look = [&] { return Seen{gridColumn(grid, 0), grid->currentIndex().row(), currentName(form.Table1)}; };
    Seen first, second;
    QString nameBefore;
    // The order matters: the position is reached first, then the file changes behind the dialog's
    // back, and then the grid is used without being opened again. The look comes last, before the
    // dialog closes.
    whenShown(form, [&] {
        press(before);
        nameBefore = currentName(form.Table1);
        file.run(change.toStdString());
        press(during);
        first = look();
    });
    form.openDelete();
    whenShown(form, [&] {
        press(after);
        second = look();
    });
    form.openDelete();

    // Guards the test itself: if the keys had not moved the cursor from the first record, the
    // checks below would say nothing about a grid scrolled far down.
    QVERIFY(nameBefore != "P000");
    if (!current.isEmpty())
        QCOMPARE(first.cursor, current);
    // The cursor's name must be the one in the row that the grid highlights, even when the list is
    // not yet up to date. value() gives an empty string for a row of -1, so a lost selection fails
    // the comparison and does not read outside the list.
    QCOMPARE(first.names.value(first.row), first.cursor);
    const QStringList stored = file.names();
    // After the second opening the list must match the file exactly, so rows that others deleted
    // are gone and rows they added are there.
    QCOMPARE(second.names, stored);
    QCOMPARE(second.row, int(stored.indexOf(second.cursor)));
    if (!last.isEmpty())
        QCOMPARE(second.cursor, last);
}

void DialogsTest::deleteByKeyboard_data()
{
    QTest::addColumn<QString>("keys"); // T Tab, S Shift+Tab, C Ctrl+Tab, R Ctrl+Shift+Tab, D Down, U Up
    QTest::addColumn<QStringList>("focus"); // where the focus is after each key
    QTest::addColumn<int>("row");           // the grid's current row at the end
    const QString grid = QStringLiteral("DBGrid1"), remove = QStringLiteral("Button1"),
                  exit = QStringLiteral("Button2");
    QTest::newRow("Tab round") << "TTT" << QStringList{remove, exit, grid} << 0;
    QTest::newRow("Shift+Tab round") << "SSS" << QStringList{exit, remove, grid} << 0;
    QTest::newRow("Ctrl+Tab leaves the grid") << "C" << QStringList{remove} << 0;
    QTest::newRow("Ctrl+Shift+Tab leaves it backwards") << "R" << QStringList{exit} << 0;
    // One focus entry belongs to each key. Here the row goes 0, 1, 2, 1 while the focus stays in
    // the grid, so the last column is 1.
    QTest::newRow("arrows move between rows") << "DDU" << QStringList{grid, grid, grid} << 1;
    QTest::newRow("a row chosen, then Tab") << "DT" << QStringList{grid, remove} << 1;
}

// The delete dialog without a mouse: the tab order is grid, "Удалить",
// "Выход"; the arrow keys choose the row.
void DialogsTest::deleteByKeyboard()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, focus);
    QFETCH(int, row);
    PlayersFile file(threePlayers());
    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    QStringList seen, marks;
    int rowAfter = -1;
    whenShown(form, [&] {
        // Focus is given to widgets of the active window, so the test waits for activation first.
        // A failed check here leaves just this closure; whenShown then closes the dialog and the
        // comparisons after it fail as well.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(QApplication::focusWidget(), grid);
        for (const QChar k : keys) {
            // The key goes to whatever has the focus now, as on a real keyboard. Sending it to the
            // grid each time would hide a broken tab order.
            QWidget *at = QApplication::focusWidget();
            switch (k.unicode()) {
            case u'T': QTest::keyClick(at, Qt::Key_Tab); break;
            // Qt reports Shift+Tab as the separate key Backtab with the Shift modifier, so a plain
            // Tab with Shift would not be the same event.
            case u'S': QTest::keyClick(at, Qt::Key_Backtab, Qt::ShiftModifier); break;
            case u'C': QTest::keyClick(at, Qt::Key_Tab, Qt::ControlModifier); break;
            case u'R': QTest::keyClick(at, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); break;
            case u'D': QTest::keyClick(at, Qt::Key_Down); break;
            default: QTest::keyClick(at, Qt::Key_Up); break;
            }
            seen << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        }
        rowAfter = grid->currentIndex().row();
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            marks << grid->model()->headerData(r, Qt::Vertical).toString();
    });
    form.openDelete();
    QCOMPARE(seen, focus);
    QCOMPARE(rowAfter, row);
    // recNo() counts from 0 like the grid's rows, so the two can be compared directly: the arrow
    // keys must move the cursor along with the highlight.
    QCOMPARE(form.Table1.recNo(), row);
    // The narrow column at the left marks the current row, and shows no row numbers.
    QStringList expected(3, QString());
    expected[row] = QStringLiteral("\u25B8");
    QCOMPARE(marks, expected);
}

void DialogsTest::gridRecoversFromUnreadableRecord()
{
    PlayersFile file(threePlayers());
    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    QVERIFY(grid);
    // SQLite keeps the text as it is, although the other records hold integers there, so the
    // cursor meets a value it cannot read. The refresh that follows must report that, hence the
    // check that its message is not empty.
    file.run("UPDATE players SET Cash = 'lots' WHERE Name = 'Bob'");
    QVERIFY(!engineMessage([&] { form.Table1.Refresh(); }).isEmpty());
    // Mended by hand: the grid shows the table again on the next re-read.
    file.run("UPDATE players SET Cash = 50000 WHERE Name = 'Bob'");
    form.Table1.Refresh();
    QCOMPARE(gridColumn(grid, 0), (QStringList{"Computer", "Alice", "Bob"}));
    QCOMPARE(gridColumn(grid, 1), (QStringList{"1000", "1000", "5"}));
}

// A control and its cursor die in either order; neither reaches the other after.
void DialogsTest::linkEndsWhenEitherSideGoes()
{
    PlayersFile file(threePlayers());
    // The controls are declared outside the block and the cursor inside it, so here the cursor and
    // its data source die first. The second half turns the order round.
    TDBGrid grid;
    grid.setDataColumns({"Name", "Cash"});
    TDBEdit edit;
    edit.setDataField("Name");
    {
        TTable cursor("Table1", file.path(), playersShape());
        TDataSource source(&cursor);
        // The table is opened before the controls are attached, so they have to pick up the
        // records from the link itself, without an opening to tell them.
        cursor.Open();
        grid.setDataSource(&source);
        edit.setDataSource(&source);
        QCOMPARE(gridColumn(&grid, 0), (QStringList{"Computer", "Alice", "Bob"}));
    }
    // With the source gone, a refresh must not reach for the dead cursor. It leaves the grid
    // without rows and the edit without text.
    grid.refresh();
    edit.refresh();
    QCOMPARE(gridColumn(&grid, 0), QStringList());
    QCOMPARE(edit.text(), QString());

    TTable cursor("Table1", file.path(), playersShape());
    TDataSource source(&cursor);
    cursor.Open();
    {
        TDBGrid shortLived;
        shortLived.setDataSource(&source);
        TDBEdit shortEdit;
        shortEdit.setDataSource(&source);
    }
    // The short-lived controls were linked to this source and are gone now. Moving the cursor is
    // what would notify them, so this step shows that they unlinked themselves on destruction.
    cursor.moveTo(2);
    QCOMPARE(currentName(cursor), QStringLiteral("Bob"));
}

// The right password, but a hash the game will not spend a gigabyte on:
// nothing is deleted, and the box says why without blaming the player.
void DialogsTest::deleteWithHashTooCostly()
{
    PlayersFile file({{"Computer", ""}, {"Dana", kSensitiveHash}});
    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    auto *remove = form.findChild<QPushButton *>("Button1");
    QVERIFY(grid && remove);
    // The password is the right one, so a message about a wrong password would be untrue. The
    // prompt comes first and the explanation second, and the answers stand in that order.
    ModalAnswerer boxes({typePassword("secret"), pressOk()});
    QElapsedTimer timer;
    whenShown(form, [&] {
        clickRow(grid, 1);
        timer.start();
        click(remove);
    });
    form.openDelete();
    QCOMPARE(boxes.texts, (QStringList{QStringLiteral("Пароль игрока Dana:"), kTooCostly}));
    QCOMPARE(file.names(), (QStringList{"Computer", "Dana"}));
    // Logged and not checked, since the time depends on the machine. The figure helps to notice if
    // the costly hash were being computed after all.
    qInfo("refused in %lld ms", timer.elapsed());
}

void DialogsTest::deleteChecksTheRecordAsItIsNow_data()
{
    // The commands in this column are split at the spaces and passed to a helper program, so
    // neither the names nor the passwords in them may contain a space.
    QTest::addColumn<QString>("meanwhile"); // what another copy does while the prompt is open
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");       // after the prompt; "" for none
    QTest::addColumn<QStringList>("names"); // the table afterwards

    const QString changed = QStringLiteral("Игрок Bob удалён или изменён в другой копии игры. Ничего не удалено.");
    // Carol takes the rowid Bob had: she is not Bob, whatever is typed.
    QTest::newRow("Bob replaced by Carol, Bob's password")
        << "replace Bob Carol charlie" << "bravo" << changed << QStringList{"Computer", "Alice", "Carol"};
    QTest::newRow("Bob replaced by Carol, Carol's password")
        << "replace Bob Carol charlie" << "charlie" << changed << QStringList{"Computer", "Alice", "Carol"};
    QTest::newRow("Bob deleted") << "remove Bob" << "bravo" << changed << QStringList{"Computer", "Alice"};
    // A new Bob with a password of his own: the old one's no longer opens it.
    QTest::newRow("Bob replaced by a new Bob")
        << "replace Bob Bob other" << "bravo" << kWrongPassword << QStringList{"Computer", "Alice", "Bob"};
    QTest::newRow("nothing happened") << "" << "bravo" << "" << QStringList{"Computer", "Alice"};
}

// The other copy is a second process, working on the file while this
// dialog's prompt for Bob's password is open.
void DialogsTest::deleteChecksTheRecordAsItIsNow()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, typed);
    QFETCH(QString, box);
    QFETCH(QStringList, names);

    PlayersFile file(threePlayers());
    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    auto *remove = form.findChild<QPushButton *>("Button1");
    QVERIFY(grid && remove);
    QString helperOutput;
    // Stands in for the answer to the prompt: the other process finishes its change first, then
    // the password is typed. That puts the change exactly between the moment the player was chosen
    // and the moment the password is checked.
    const auto otherCopyThenType = [&](QWidget *prompt) {
        if (!meanwhile.isEmpty()) {
            QProcess other;
            QStringList args = meanwhile.split(u' ');
            // The file's path goes in after the command word: "replace Bob Carol charlie" becomes
            // replace, path, Bob, Carol, charlie.
            args.insert(1, QString::fromStdString(file.path()));
            other.start(QStringLiteral(DB_HELPER_PATH), args);
            // A helper that fails to start or takes longer than ten seconds is not noticed here.
            // It shows later, when its output is compared with "done".
            other.waitForFinished(10000);
            helperOutput = QString::fromUtf8(other.readAllStandardOutput() + other.readAllStandardError());
        }
        typePassword(typed)(prompt);
    };
    std::vector<ModalAnswerer::Answer> answers{otherCopyThenType};
    if (!box.isEmpty())
        answers.push_back(pressOk());
    ModalAnswerer boxes(answers);
    whenShown(form, [&] {
        clickRow(grid, 2);
        click(remove);
    });
    form.openDelete();

    QStringList expectedSeen{QStringLiteral("Пароль игрока Bob:")};
    if (!box.isEmpty())
        expectedSeen << box;
    // Checked before the other results, so a helper that did not do its work is reported with its
    // own output and not as a puzzling difference in the names.
    QVERIFY2(meanwhile.isEmpty() || helperOutput.trimmed() == QStringLiteral("done"), qPrintable(helperOutput));
    QCOMPARE(boxes.texts, expectedSeen);
    QCOMPARE(file.names(), names);
    // The grid has to show the table as the other process left it, even in the rows where this
    // dialog deleted nothing.
    QCOMPARE(gridColumn(grid, 0), names);
}

void DialogsTest::deletedRecordMovesMainCursor_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("mainAfter");

    QTest::newRow("middle record: to the following") << 1 << "alpha" << "Bob";
    QTest::newRow("last record: to the preceding") << 2 << "bravo" << "Alice";
}

void DialogsTest::deletedRecordMovesMainCursor()
{
    QFETCH(int, row);
    QFETCH(QString, password);
    QFETCH(QString, mainAfter);

    PlayersFile file(threePlayers());
    // Both cursors are open before the deletion: one stands on the doomed record, the other stays
    // on the first. The second shows that a cursor standing elsewhere keeps its place.
    TTable onDeleted("Table1", file.path(), playersShape()), elsewhere("Table2", file.path(), playersShape());
    onDeleted.Open();
    elsewhere.Open();
    onDeleted.moveTo(row);

    TForm3 form(file.path());
    auto *grid = form.findChild<QTableView *>("DBGrid1");
    auto *remove = form.findChild<QPushButton *>("Button1");
    QVERIFY(grid && remove);
    ModalAnswerer boxes({typePassword(password)});
    whenShown(form, [&] {
        clickRow(grid, row);
        click(remove);
    });
    form.openDelete();
    // Confirms that the deletion took place, because otherwise the cursors would have no reason to
    // move and the comparisons below would mislead.
    QCOMPARE(file.names().size(), 2);

    // Other cursors re-read: a cursor of the default kind moves to a neighbour
    // (the main window's player rows go to the first record instead).
    onDeleted.Refresh();
    elsewhere.Refresh();
    QCOMPARE(currentName(onDeleted), mainAfter);
    QCOMPARE(currentName(elsewhere), QStringLiteral("Computer"));
}

// --- change -----------------------------------------------------------------

void DialogsTest::changeListsEveryPlayerAfresh()
{
    PlayersFile file(threePlayers());
    TTable player("Table1", file.path(), playersShape());
    PlayerSeat seat(player);
    player.Open();
    player.moveTo(1);

    TForm4 form;
    auto *names = form.findChild<QComboBox *>("cb1");
    auto *password = form.findChild<QLineEdit *>("Edit1");
    auto *ok = form.findChild<QPushButton *>("Button1");
    auto *cancel = form.findChild<QPushButton *>("Button2");
    QVERIFY(names && password && ok && cancel);
    QCOMPARE(ok->text(), QStringLiteral("ОК"));
    QCOMPARE(cancel->text(), QStringLiteral("Отмена"));

    struct Seen {
        QStringList items;
        QString current, password, focus;
    };
    // This just arms the steps for the next opening, so each call must be followed by execFor. The
    // values are copied while the dialog is shown, and then it is cancelled.
    auto look = [&](Seen &seen) {
        whenShown(form, [&] {
            seen = {comboItems(names), names->currentText(), password->text(),
                    form.focusWidget() ? form.focusWidget()->objectName() : QString()};
            click(cancel);
        });
    };

    // Text set before the opening must be cleared by it, so that a password from an earlier use
    // does not stay in the field.
    password->setText("left over");
    Seen first;
    look(first);
    QCOMPARE(form.execFor(seat), int(QDialog::Rejected));
    QCOMPARE(first.items, (QStringList{"Computer", "Alice", "Bob"}));
    QCOMPARE(first.current, QStringLiteral("Alice"));
    QCOMPARE(first.password, QString());
    QCOMPARE(first.focus, QStringLiteral("Button1"));

    file.addPlayer("Carol");
    Seen second;
    look(second);
    QCOMPARE(form.execFor(seat), int(QDialog::Rejected));
    QCOMPARE(second.items, (QStringList{"Computer", "Alice", "Bob", "Carol"}));
    // Listing the players must not disturb the seat's cursor: it is still on Alice after two
    // openings, both cancelled.
    QCOMPARE(currentName(player), QStringLiteral("Alice"));
}

void DialogsTest::changeChecksPassword_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("playerAfter");

    const QString longPassword = "bravo-long-password";
    // Rows: Computer (""), Alice ("alpha"), Bob (longPassword), Carol (stored as plain "plain"),
    // Dana ("secret" under a hash too costly to check).
    QTest::newRow("right password moves") << "Alice" << "alpha" << QStringList() << "Alice";
    QTest::newRow("wrong password stays") << "Alice" << longPassword << QStringList{kWrongPassword} << "Computer";
    QTest::newRow("longer than six characters") << "Bob" << longPassword << QStringList() << "Bob";
    // left(6) gives "bravo-". Accepting it would mean that passwords are cut to six characters
    // somewhere on the way.
    QTest::newRow("its first six characters are wrong")
        << "Bob" << longPassword.left(6) << QStringList{kWrongPassword} << "Computer";
    QTest::newRow("plain stored text") << "Carol" << "plain" << QStringList() << "Carol";
    QTest::newRow("empty stored, empty typed") << "Computer" << "" << QStringList() << "Computer";
    QTest::newRow("empty stored, something typed")
        << "Computer" << "x" << QStringList{kWrongPassword} << "Computer";
    QTest::newRow("a name no record holds")
        << "Zed" << "alpha" << QStringList{QStringLiteral("Игрок \"Zed\" не найден")} << "Computer";
    QTest::newRow("hash too costly to check") << "Dana" << "secret" << QStringList{kTooCostly} << "Computer";
}

void DialogsTest::changeChecksPassword()
{
    QFETCH(QString, chosen);
    QFETCH(QString, typed);
    QFETCH(QStringList, seen);
    QFETCH(QString, playerAfter);

    PlayersFile file({{"Computer", ""},
                      {"Alice", quickHash("alpha")},
                      {"Bob", quickHash("bravo-long-password")},
                      {"Carol", "plain"},
                      {"Dana", kSensitiveHash}});
    TTable player("Table1", file.path(), playersShape());
    PlayerSeat seat(player);
    player.Open();

    TForm4 form;
    auto *names = form.findChild<QComboBox *>("cb1");
    auto *password = form.findChild<QLineEdit *>("Edit1");
    auto *ok = form.findChild<QPushButton *>("Button1");
    auto *cancel = form.findChild<QPushButton *>("Button2");
    // The line edit inside the combo box is needed because the test types the name. That is also
    // the way to enter "Zed", which is not in the list.
    QVERIFY(names && names->lineEdit() && password && ok && cancel);

    // One OK for each message expected. The round brackets matter: they ask for that many copies
    // of the answer.
    std::vector<ModalAnswerer::Answer> answers(std::size_t(seen.size()), pressOk());
    ModalAnswerer boxes(answers);
    QString typedShown;
    bool openAfterOk = false;
    QString playerBeforeClosing;
    whenShown(form, [&] {
        names->clearEditText();
        typeText(names->lineEdit(), chosen);
        typeText(password, typed);
        typedShown = password->text();
        click(ok);
        openAfterOk = form.isVisible();
        // Read right after OK, because a successful check must have moved the cursor by then, not
        // at some later point.
        playerBeforeClosing = currentName(player);
        if (form.isVisible())
            click(cancel);
    });
    const int result = form.execFor(seat);

    QCOMPARE(typedShown, typed);
    QCOMPARE(boxes.texts, seen);
    // A refused password leaves the dialog open and the player where it was.
    QCOMPARE(openAfterOk, !seen.isEmpty());
    QCOMPARE(playerBeforeClosing, playerAfter);
    QCOMPARE(currentName(player), playerAfter);
    QCOMPARE(result, int(seen.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    // Where the player ends up, the row may play: a password typed, or none needed.
    QVERIFY(!seat.locked());
}

void DialogsTest::changeIgnoresEnterAndEsc_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus");

    // Return is the main key and Enter the one on the keypad; Qt treats them as two keys. With
    // four widgets to start from, this gives 3 * 4 = 12 rows.
    const std::pair<Qt::Key, const char *> keys[] = {
        {Qt::Key_Escape, "Esc"}, {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}};
    for (const auto &[key, keyName] : keys)
        for (const char *focus : {"Button1", "Button2", "Edit1", "cb1"})
            QTest::addRow("%s on %s", keyName, focus) << int(key) << QString::fromLatin1(focus);
}

void DialogsTest::changeIgnoresEnterAndEsc()
{
    QFETCH(int, key);
    QFETCH(QString, focus);

    PlayersFile file(threePlayers());
    TTable player("Table1", file.path(), playersShape());
    PlayerSeat seat(player);
    player.Open();

    TForm4 form;
    auto *names = form.findChild<QComboBox *>("cb1");
    auto *password = form.findChild<QLineEdit *>("Edit1");
    auto *cancel = form.findChild<QPushButton *>("Button2");
    auto *target = form.findChild<QWidget *>(focus);
    QVERIFY(names && password && cancel && target);

    // A wrong password, so a click on "ОК" would show up as a message box.
    ModalAnswerer boxes(ModalAnswerer::Answers{});
    bool openAfterKey = false;
    whenShown(form, [&] {
        names->setCurrentText("Alice");
        password->setText("wrong");
        target->setFocus();
        // The key goes to the widget under test. If it reached OK, the wrong password would bring
        // up a box; if it acted as Cancel, the dialog would already be closed at the next line.
        QTest::keyClick(target, Qt::Key(key));
        openAfterKey = form.isVisible();
        click(cancel);
    });
    QCOMPARE(form.execFor(seat), int(QDialog::Rejected));

    QVERIFY(openAfterKey);
    QCOMPARE(boxes.texts, QStringList());
    // Enter in an editable combo box can add its text to the list, so the items are checked as
    // well.
    QCOMPARE(comboItems(names), (QStringList{"Computer", "Alice", "Bob"}));
    QCOMPARE(currentName(player), QStringLiteral("Computer"));
}

// --- password dialog ----------------------------------------------------------

void DialogsTest::pswOk_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("player1After");
    QTest::addColumn<QString>("player2After");

    // Player 1 stands on Alice ("alpha"), player 2 on Bob ("bravo"); a
    // mismatch sends only the named player back to the first record.
    struct Case {
        const char *marker, *typed, *player1, *player2;
    };
    // Three markers with three passwords each. For "Игрок2" and "alpha", player 2 stands on Bob,
    // whose password is "bravo", so player 2 goes to Computer, while player 1 stays on Alice. The
    // marker "1" names neither player, so nobody moves whatever is typed.
    const Case cases[] = {
        {"Игрок1", "alpha", "Alice", "Bob"},    {"Игрок1", "bravo", "Computer", "Bob"},
        {"Игрок1", "zulu", "Computer", "Bob"},  {"Игрок2", "alpha", "Alice", "Computer"},
        {"Игрок2", "bravo", "Alice", "Bob"},    {"Игрок2", "zulu", "Alice", "Computer"},
        {"1", "alpha", "Alice", "Bob"},         {"1", "bravo", "Alice", "Bob"},
        {"1", "zulu", "Alice", "Bob"},
    };
    for (const Case &c : cases)
        QTest::addRow("%s, %s", c.marker, c.typed) << QString::fromUtf8(c.marker) << QString::fromUtf8(c.typed)
                                                   << QString::fromUtf8(c.player1) << QString::fromUtf8(c.player2);
}

void DialogsTest::pswOk()
{
    QFETCH(QString, marker);
    QFETCH(QString, typed);
    QFETCH(QString, player1After);
    QFETCH(QString, player2After);

    PlayersFile file(threePlayers());
    PlayerCursors cursors(file, 1, 2);

    Tpsw psw;
    auto *label = psw.findChild<QLabel *>("Label2");
    auto *password = psw.findChild<QLineEdit *>("Password");
    auto *ok = psw.findChild<QPushButton *>("OKBtn");
    QVERIFY(label && password && ok);

    password->setText("left over");
    ModalAnswerer boxes(ModalAnswerer::Answers{});
    QString labelShown, passwordShown = "not read";
    whenShown(psw, [&] {
        labelShown = label->text();
        passwordShown = password->text();
        // Added while the dialog is open, after both cursors have read the table. A count of four
        // in Table1 afterwards proves that OK re-read it.
        file.addPlayer("Dan"); // step 3 shows it in Table1
        typeText(password, typed);
        click(ok);
    });
    // The dialog closes as accepted even after a wrong password. The outcome shows in where the
    // cursors stand, not in the result.
    QCOMPARE(psw.openFor(marker, cursors.Table1, cursors.Table2), int(QDialog::Accepted));

    QCOMPARE(labelShown, marker);
    QCOMPARE(passwordShown, QString());
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(currentName(cursors.Table1), player1After);
    QCOMPARE(currentName(cursors.Table2), player2After);
    QCOMPARE(cursors.Table1.rowsInList(), 4);
}

void DialogsTest::pswHashTooCostly_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("player1After");

    // Player 1 stands on Dana (a hash too costly to check), player 2 on Alice.
    QTest::newRow("for player 1: kept out, and told why")
        << "Игрок1" << "secret" << QStringList{kTooCostly} << "Computer";
    QTest::newRow("for player 2: player 1's hash is not their business")
        << "Игрок2" << "alpha" << QStringList() << "Dana";
}

void DialogsTest::pswHashTooCostly()
{
    QFETCH(QString, marker);
    QFETCH(QString, typed);
    QFETCH(QStringList, seen);
    QFETCH(QString, player1After);

    PlayersFile file({{"Computer", ""}, {"Alice", quickHash("alpha")}, {"Dana", kSensitiveHash}});
    // Rows count from 0, so player 1 is on Dana and player 2 on Alice, the reverse of their order
    // in the file.
    PlayerCursors cursors(file, 2, 1);
    Tpsw psw;
    auto *password = psw.findChild<QLineEdit *>("Password");
    auto *ok = psw.findChild<QPushButton *>("OKBtn");
    QVERIFY(password && ok);
    // One OK for each message expected, so the row for player 2 has none: a box about Dana's hash
    // would then show up as a difference in the texts.
    ModalAnswerer boxes(std::vector<ModalAnswerer::Answer>(std::size_t(seen.size()), pressOk()));
    whenShown(psw, [&] {
        typeText(password, typed);
        click(ok);
    });
    QCOMPARE(psw.openFor(marker, cursors.Table1, cursors.Table2), int(QDialog::Accepted));
    QCOMPARE(boxes.texts, seen);
    QCOMPARE(currentName(cursors.Table1), player1After);
    QCOMPARE(currentName(cursors.Table2), QStringLiteral("Alice"));
}

void DialogsTest::pswOkClosesWhenAStepFails()
{
    PlayersFile file(threePlayers());
    PlayerCursors cursors(file, 1, 0);
    // A closed table makes reading a password from it fail, which is how the first step is broken
    // on purpose although the marker names player 1.
    cursors.Table2.Close();
    const QString failure = engineMessage([&] { cursors.Table2.fieldText(kPasswordField); });
    QVERIFY(!failure.isEmpty());

    Tpsw psw;
    auto *password = psw.findChild<QLineEdit *>("Password");
    auto *ok = psw.findChild<QPushButton *>("OKBtn");
    QVERIFY(password && ok);

    ModalAnswerer boxes({pressOk()});
    whenShown(psw, [&] {
        // The added player makes the skipped re-read visible: Table1 still counts three records at
        // the end, where a re-read would have found four.
        file.addPlayer("Dan");
        typeText(password, "zulu");
        click(ok);
    });
    QCOMPARE(psw.openFor("Игрок1", cursors.Table1, cursors.Table2), int(QDialog::Accepted));

    // Step 1 failed, so steps 2 and 3 did not run.
    QCOMPARE(boxes.texts, QStringList{failure});
    QCOMPARE(currentName(cursors.Table1), QStringLiteral("Alice"));
    QCOMPARE(cursors.Table1.rowsInList(), 3);
}

void DialogsTest::pswCancel_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("player1After");
    QTest::addColumn<QString>("player2After");

    struct Marker {
        const char *marker, *player1, *player2;
    };
    // Cancelling sends the named player to the first record, whatever was typed, and leaves the
    // other alone. The marker "1" names nobody, so both stay. Three ways out for each marker make
    // nine rows.
    const Marker markers[] = {
        {"Игрок1", "Computer", "Bob"}, {"Игрок2", "Alice", "Computer"}, {"1", "Alice", "Bob"}};
    for (const Marker &m : markers)
        for (const char *way : {"Cancel", "title bar close", "Esc"})
            QTest::addRow("%s, %s", m.marker, way) << QString::fromUtf8(m.marker) << QString::fromLatin1(way)
                                                   << QString::fromUtf8(m.player1) << QString::fromUtf8(m.player2);
}

void DialogsTest::pswCancel()
{
    QFETCH(QString, marker);
    QFETCH(QString, way);
    QFETCH(QString, player1After);
    QFETCH(QString, player2After);

    PlayersFile file(threePlayers());
    PlayerCursors cursors(file, 1, 2);

    Tpsw psw;
    auto *password = psw.findChild<QLineEdit *>("Password");
    auto *cancel = psw.findChild<QPushButton *>("CancelBtn");
    QVERIFY(password && cancel);

    ModalAnswerer boxes(ModalAnswerer::Answers{});
    whenShown(psw, [&] {
        // Even the right password does not keep a player who cancels.
        typeText(password, marker == "Игрок2" ? "bravo" : "alpha");
        // All three ways have to lead to the same result, as a player could otherwise keep the
        // seat by choosing how to close the dialog.
        if (way == "Cancel")
            click(cancel);
        else if (way == "Esc")
            QTest::keyClick(password, Qt::Key_Escape);
        else
            psw.close();
    });
    QCOMPARE(psw.openFor(marker, cursors.Table1, cursors.Table2), int(QDialog::Rejected));

    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(currentName(cursors.Table1), player1After);
    QCOMPARE(currentName(cursors.Table2), player2After);
}

void DialogsTest::pswClosedWhileChecking_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("Cancel") << false;
    QTest::newRow("dialog destroyed") << true;
}

// A wrong password, OK, OK again, then the dialog goes while the hash is
// still checked: the check finishes on its thread and its result, which
// would put player 1 back on the first record, is dropped.
void DialogsTest::pswClosedWhileChecking()
{
    QFETCH(bool, destroyed);
    // Eve's hash is made with slowHash and not quickHash, so the check is still running when the
    // dialog is closed.
    PlayersFile file({{"Computer", ""}, {"Eve", slowHash("long password 123")}});
    PlayerCursors cursors(file, 1, 1);
    // Held by a pointer so that one of the rows can destroy the dialog in the middle of a check.
    auto psw = std::make_unique<Tpsw>();
    auto *password = psw->findChild<QLineEdit *>("Password");
    auto *ok = psw->findChild<QPushButton *>("OKBtn");
    auto *cancel = psw->findChild<QPushButton *>("CancelBtn");
    QVERIFY(password && ok && cancel);
    ModalAnswerer boxes(ModalAnswerer::Answers{});
    bool checking = false;
    // A plain timer is used in place of whenShown because the steps close the dialog themselves,
    // and mouseClick in place of click() because that would wait for the check to finish.
    QTimer::singleShot(0, psw.get(), [&] {
        typeText(password, "nope");
        QTest::mouseClick(ok, Qt::LeftButton);
        QTest::mouseClick(ok, Qt::LeftButton);
        // Still visible after two clicks on OK: the dialog waits for the result, and the second
        // click neither closes it nor gets past the check.
        checking = psw->isVisible();
        if (destroyed)
            psw->done(QDialog::Rejected); // as the main window's closing would
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QCOMPARE(psw->openFor(QStringLiteral("Игрок1"), cursors.Table1, cursors.Table2), int(QDialog::Rejected));
    QVERIFY(checking);
    if (destroyed)
        psw.reset();
    // Proves that the check really was under way when the dialog went. If it had already finished,
    // the test would pass without having tried anything.
    QVERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
    // Gives the late result every chance to arrive. The checks below must come after it, since
    // they show that it changed nothing.
    finishHashing();
    QCOMPARE(boxes.texts, QStringList());
    if (!destroyed)
        QCOMPARE(psw->result(), int(QDialog::Rejected)); // not accepted after all
    // Cancel puts player 1 on the first record; the dialog closed any other way moves nobody.
    QCOMPARE(currentName(cursors.Table1), destroyed ? QStringLiteral("Eve") : QStringLiteral("Computer"));
    QCOMPARE(currentName(cursors.Table2), QStringLiteral("Eve"));
}

void DialogsTest::pswMarkerStartsAsOne()
{
    PlayersFile file(threePlayers());
    PlayerCursors cursors(file, 1, 2);

    Tpsw psw;
    auto *label = psw.findChild<QLabel *>("Label2");
    auto *password = psw.findChild<QLineEdit *>("Password");
    QVERIFY(label && password);
    QCOMPARE(label->text(), QStringLiteral("1"));

    // Shown with the marker it starts with, a wrong password moves nobody; Enter is OK.
    whenShown(psw, [&] {
        typeText(password, "zulu");
        QTest::keyClick(password, Qt::Key_Return);
        // The key press starts the check on another thread and returns, so the test has to wait
        // here for the dialog to close on the result.
        finishHashing();
    });
    QCOMPARE(psw.openFor(label->text(), cursors.Table1, cursors.Table2), int(QDialog::Accepted));
    QCOMPARE(currentName(cursors.Table1), QStringLiteral("Alice"));
    QCOMPARE(currentName(cursors.Table2), QStringLiteral("Bob"));

    // Shown with no cursors handed over, Enter has nothing to check and closes it.
    whenShown(psw, [&] {
        typeText(password, "zulu");
        QTest::keyClick(password, Qt::Key_Return);
    });
    // Opened by exec() directly, without openFor, so this opening is given no cursors. Had Enter
    // not closed the dialog, whenShown would have done so with Rejected, so Accepted shows that
    // the key did it.
    QCOMPARE(psw.exec(), int(QDialog::Accepted));
    QCOMPARE(currentName(cursors.Table1), QStringLiteral("Alice"));
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
