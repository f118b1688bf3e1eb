// Password matching and the players schema, without any window.
#include "core/errors.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "players/fields.h"
#include "players/password.h"
#include "players/schema.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>
#include <sqlite3.h>

// Checks hashPassword, passwordMatches and checkPassword against stored values of several forms,
// then makes a table from the schema's SQL and works on it through a cursor. initTestCase runs
// once before the tests and leaves one hash in a member that the tests read but do not change. The
// two tests with a _data slot run once per row and fetch their columns by the names given there.
// The schema test uses none of this and builds its own file.
class PlayersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void passwordMatches_data();
    void passwordMatches();
    void hashIsSaltedAndNotThePassword();
    void costlyHashIsRefusedQuickly_data();
    void costlyHashIsRefusedQuickly();
    void schemaMakesATableTheCursorOpens();

private:
    std::string m_hashOfSecret;
};

void PlayersTest::initTestCase()
{
    // Hashing is slow by design: one hash serves every row that needs it.
    m_hashOfSecret = hashPassword("secret");
}

void PlayersTest::passwordMatches_data()
{
    QTest::addColumn<QString>("stored"); // "#hash" stands for a hash of "secret"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");

    QTest::newRow("hash, right password") << "#hash" << "secret" << true;
    QTest::newRow("hash, wrong password") << "#hash" << "Secret" << false;
    QTest::newRow("hash, empty typed") << "#hash" << "" << false;
    QTest::newRow("hash, the hash typed") << "#hash" << "#hash" << false;
    QTest::newRow("argon2i hash") << "#argon2i" << "secret" << true;
    // Hashes that cost exactly the limits are checked, not refused.
    QTest::newRow("hash at the pass limit") << QString("#hash t=%1 m=8").arg(kMaxHashPasses) << "secret" << true;
    QTest::newRow("hash at the memory limit") << QString("#hash t=1 m=%1").arg(kMaxHashMemoryKiB) << "secret" << true;
    QTest::newRow("argon2i hash, wrong") << "#argon2i" << "secreT" << false;
    QTest::newRow("plain, equal") << "abc" << "abc" << true;
    QTest::newRow("plain, differs") << "abc" << "abd" << false;
    QTest::newRow("plain, other case") << "abc" << "ABC" << false;
    QTest::newRow("plain, prefix only") << "abc" << "ab" << false;
    QTest::newRow("empty, empty") << "" << "" << true;
    QTest::newRow("empty, something typed") << "" << "x" << false;
    QTest::newRow("broken hash, same text") << "$argon2id$v=19$garbage" << "$argon2id$v=19$garbage" << false;
}

void PlayersTest::passwordMatches()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, matches);

    // The rows hold markers because a salted hash differs from run to run and cannot be written
    // down as a literal. Text that is no marker passes through unchanged. The typed side is
    // resolved too, so "#hash" in both columns types the stored hash itself, which must not match.
    auto resolve = [&](const QString &text) {
        if (text == "#hash")
            return m_hashOfSecret;
        if (text == "#argon2i") {
            char out[crypto_pwhash_argon2i_STRBYTES];
            // libsodium returns nonzero when it cannot get the memory. The text returned then is
            // no hash, so a row that expects a match fails instead of passing by chance.
            if (crypto_pwhash_argon2i_str(out, "secret", 6, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE) != 0)
                return std::string("<hash failed>");
            return std::string(out);
        }
        if (text.startsWith("#hash t=")) { // "#hash t=PASSES m=KIB": an argon2id hash of "secret" at that cost
            // For "#hash t=1 m=8", mid(6) leaves "t=1 m=8", the split gives "t=1" and "m=8", and
            // mid(2) cuts each down to its number.
            const QStringList cost = text.mid(6).split(' ');
            char out[crypto_pwhash_STRBYTES];
            // The marker counts memory in KiB as the hash text does, but libsodium takes bytes:
            // m=8 becomes 8192.
            if (crypto_pwhash_str_alg(out, "secret", 6, cost[0].mid(2).toULongLong(), cost[1].mid(2).toULongLong() * 1024,
                                      crypto_pwhash_ALG_ARGON2ID13) != 0)
                return std::string("<hash failed>");
            return std::string(out);
        }
        return text.toStdString();
    };
    // The leading :: reaches the free function; inside the class the bare name would find the test
    // slot.
    QCOMPARE(::passwordMatches(resolve(stored), resolve(typed)), matches);
}

void PlayersTest::hashIsSaltedAndNotThePassword()
{
    const std::string again = hashPassword("secret");
    QVERIFY(m_hashOfSecret.starts_with("$argon2id$"));
    QVERIFY(m_hashOfSecret.find("secret") == std::string::npos);
    QVERIFY(again != m_hashOfSecret); // a fresh salt each time
    QVERIFY(::passwordMatches(again, "secret"));
    const std::string empty = hashPassword("");
    QVERIFY(empty.starts_with("$argon2id$"));
    QVERIFY(::passwordMatches(empty, ""));
    QVERIFY(!::passwordMatches(empty, "x"));
}

void PlayersTest::costlyHashIsRefusedQuickly_data()
{
    QTest::addColumn<QString>("params");
    // Verifying these would take seconds and gigabytes; a hand-edited file
    // must not freeze the login.
    QTest::newRow("4 GiB of memory") << "m=4194304,t=1,p=1";
    QTest::newRow("millions of passes") << "m=8,t=4000000,p=1";
    QTest::newRow("passes at the 32-bit limit") << "m=8,t=4294967295,p=1";
    // What crypto_pwhash_str makes with libsodium's sensitive limits.
    QTest::newRow("libsodium's sensitive limits") << "m=1048576,t=4,p=1";
    // This row and the next exceed one limit each and keep the other cost small, so losing either
    // check fails a row.
    QTest::newRow("just over the memory limit") << "m=262145,t=1,p=1";
    QTest::newRow("just over the pass limit") << "m=8,t=9,p=1";
}

void PlayersTest::costlyHashIsRefusedQuickly()
{
    QFETCH(QString, params);
    // Only the cost part varies. The refusal comes from the cost alone, so it does not matter
    // whether the salt and hash belong to "secret".
    const std::string stored =
        "$argon2id$v=19$" + params.toStdString() + "$6Zxi4hsEom62kmBgnCzD7g$ZzwMG9rNYFzPJXjeP3G0H4Qj3ZuN1TVSbnsez2qOoPc";
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!::passwordMatches(stored, "secret"));
    // Not checked, rather than wrong: the caller can say so.
    QCOMPARE(int(checkPassword(stored, "secret")), int(PasswordCheck::TooCostly));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
}

void PlayersTest::schemaMakesATableTheCursorOpens()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("table.db").toStdString();
    // The temporary connection ends with this statement, before the cursor opens the file.
    SqliteDb(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).exec(playersSchemaSql());

    TTable t("Table1", path, playersShape());
    t.Open();
    QCOMPARE(t.RecordCount(), 0);
    QVERIFY(t.isEmpty());
    const std::vector<std::string> fields = t.fieldNames();
    QCOMPARE(fields, (std::vector<std::string>{kNameField, kPasswordField, kCashField}));

    // Only a name given: the schema supplies an empty password and no cash.
    t.Append();
    t.setFieldText(kNameField, kComputerPlayer);
    t.Post();
    QCOMPARE(t.fieldText(kPasswordField), std::string());
    QCOMPARE(t.fieldMoney(kCashField), Money(0));

    t.Append();
    t.setFieldText(kNameField, kComputerPlayer);
    try {
        t.Post();
        QFAIL("a second player with the same name was stored");
    } catch (const EDatabaseError &e) {
        QVERIFY(std::string_view(e.what()).starts_with("Table1: Key violation"));
    }
    // Drops the refused row before the count, which leaves the one record posted first.
    t.Cancel();
    QCOMPARE(t.RecordCount(), 1);
}

QTEST_GUILESS_MAIN(PlayersTest)
#include "players_test.moc"
