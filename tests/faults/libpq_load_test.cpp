// The PostgreSQL client library missing while a server's connections are
// made ahead on other threads, all loading it at once, as at the game's
// start-up; then a connection made afresh: every one ends in the same
// refusal and none is left waiting for another. The process runs where the
// library is hidden (common/nolibpq.h).
#include "common/nolibpq.h"
#include "db/connection.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <future>
#include <string>

namespace {
const DatabaseLocation kServer = DatabaseLocation::server("host=/nonexistent dbname=club");

// What opening a connection to the server ended in: its refusal, or "opened".
std::string outcome()
{
    try {
        openConnection(kServer);
        return "opened";
    } catch (const DbError &e) {
        return e.what();
    }
}
} // namespace

class LibpqLoadTest : public QObject {
    Q_OBJECT
public:
    explicit LibpqLoadTest(QString skipReason) : m_skip(std::move(skipReason)) {}

private slots:
    void missingLibraryRefusedToEveryCaller();

private:
    QString m_skip;
};

void LibpqLoadTest::missingLibraryRefusedToEveryCaller()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    const std::string refusal = "the PostgreSQL client library libpq.so.5 cannot be loaded (libpq.so.5: cannot open "
                                "shared object file: No such file or directory); it comes in the package libpq5";
    prepareConnections(kServer, 3);
    // Each connection made ahead hands on its refusal, then one is made here.
    for (int i = 0; i < 4; ++i) {
        auto opening = std::async(std::launch::async, outcome);
        QVERIFY2(opening.wait_for(std::chrono::seconds(30)) == std::future_status::ready, "still waiting");
        QCOMPARE(opening.get(), refusal);
    }
}

int main(int argc, char **argv)
{
    // Before anything starts a thread.
    HiddenLibpq hidden;
    const bool ok = hidden.hideHere();
    QCoreApplication app(argc, argv);
    LibpqLoadTest test(ok ? QString() : hidden.reason());
    return QTest::qExec(&test, argc, argv);
}

#include "libpq_load_test.moc"
