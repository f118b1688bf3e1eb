#pragma once
// Case tables that run on both engines: a bool column "server", false for a
// file, true for a club's database on a throwaway cluster.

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
