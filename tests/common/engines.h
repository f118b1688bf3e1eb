#pragma once
// Case tables that run on both engines: a bool column "server", false for a
// file, true for a club's database on a throwaway cluster.

#include "common/pgserver.h"

#include <QTest>

// A row of a case table once on a file (named as given) and once on a server.
inline QTestData &engineRow(bool server, const char *name)
{
    return QTest::addRow("%s%s", name, server ? " (server)" : "") << server;
}

// The data of a test that has no other columns.
inline void addEngineRows()
{
    QTest::addColumn<bool>("server");
    engineRow(false, "file");
    engineRow(true, "club database");
}

// In a test of a class with a std::unique_ptr<PgServer> m_pg: a server row
// skips, with the reason, where no PostgreSQL can be started.
#define SKIP_WITHOUT_SERVER(server)                                                                            \
    do {                                                                                                       \
        if ((server) && !m_pg->available())                                                                    \
            QSKIP(("no PostgreSQL server to test on: " + m_pg->reason()).c_str());                             \
    } while (false)

// The same, with the cluster of the server rows as pg (nullptr on the file's).
#define FETCH_ENGINE()                                                                                         \
    QFETCH(bool, server);                                                                                      \
    SKIP_WITHOUT_SERVER(server);                                                                               \
    PgServer *const pg = server ? m_pg.get() : nullptr
