// The game without libpq.so.5 on the machine: a server location is refused
// at start-up with the start-up failure box, which names the library and its
// package. The whole test process runs where the library is hidden
// (common/nolibpq.h), so the game's own loader meets the missing file.
#include "app/application.h"
#include "common/modal.h"
#include "common/nolibpq.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

class NoLibpqTest : public QObject {
    Q_OBJECT
public:
    explicit NoLibpqTest(QString skipReason) : m_skip(std::move(skipReason)) {}

private slots:
    void serverRefused_data();
    void serverRefused();

private:
    QString m_skip;
};

void NoLibpqTest::serverRefused_data()
{
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("where"); // how the box names the server
    QTest::newRow("keywords") << "host=/nonexistent dbname=club" << "host=/nonexistent dbname=club";
    QTest::newRow("a URI") << "postgresql://club-pc/club" << "postgresql://club-pc/club";
    // Nothing can read the string to leave a password out: none is shown.
    QTest::newRow("with a password") << "host=/nonexistent PassWord=secret" << "the server of the connection string";
    QTest::newRow("a URI with a password") << "postgresql://game:s3cret@/club?host=/nonexistent"
                                           << "the server of the connection string";
}

void NoLibpqTest::serverRefused()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QFETCH(QString, conninfo);
    QFETCH(QString, where);
    ModalAnswerer answerer;
    // A start that was not refused would wait for the player: end it, so the test fails instead of hanging.
    QTimer started;
    started.setSingleShot(true);
    connect(&started, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    started.start(5000);
    const int code = startGame(DatabaseLocation::server(conninfo.toStdString()));
    QCOMPARE(code, 1);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Application Error"));
    const QString text = answerer.seen[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("Exception EDBEngineError in module ")), qPrintable(text));
    QCOMPARE(text.section(u'\n', 1),
             "Table1: Cannot open table '" + where +
                 "': the PostgreSQL client library libpq.so.5 cannot be loaded (libpq.so.5: cannot open shared "
                 "object file: No such file or directory); it comes in the package libpq5");
}

int main(int argc, char **argv)
{
    // Before QApplication starts any thread.
    HiddenLibpq hidden;
    const bool ok = hidden.hideHere();
    QApplication app(argc, argv);
    NoLibpqTest test(ok ? QString() : hidden.reason());
    return QTest::qExec(&test, argc, argv);
}

#include "nolibpq_test.moc"
