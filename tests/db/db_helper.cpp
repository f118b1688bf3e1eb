// A second process for the lock and durability tests of db_test. FILE may
// also be "server:" and a connection string.
//   db_helper lock FILE ROWID  - edits that record, prints "locked", then
//                                 waits: "post" on stdin posts and exits.
//   db_helper post FILE        - forever: seq = 1, 2, ...; for each record,
//                                 Cash = seq with a history row in the same
//                                 transaction; prints "p ROWID SEQ" after
//                                 each Post returns.
//   db_helper remove FILE NAME  - deletes the player NAME, as another copy's
//                                 delete dialog would; prints "done".
//   db_helper replace FILE NAME NEW PASSWORD
//                               - deletes NAME, then adds NEW with PASSWORD
//                                 stored as typed (so it takes the rowid NAME
//                                 had when NAME was last); prints "done".
#include "db/sqlite.h"
#include "db/table.h"
#include "players/schema.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// FILE, or "server:" and a connection string.
DatabaseLocation locationOf(const std::string &arg)
{
    if (arg.rfind("server:", 0) == 0)
        return DatabaseLocation::server(arg.substr(7));
    return DatabaseLocation::file(arg);
}

int lockMode(const DatabaseLocation &file, long long rowid)
{
    TTable table("Helper", file, playersShape());
    table.Open();
    for (int i = 0; i < table.rowsInList(); ++i) {
        table.moveTo(i);
        if (table.currentRowId() == rowid)
            break;
    }
    if (table.currentRowId() != rowid)
        return 2;
    table.Edit();
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "post") {
            table.setFieldMoney("Cash", 4242);
            table.Post();
            std::cout << "posted" << std::endl;
            return 0;
        }
    }
    return 0;
}

int postMode(const DatabaseLocation &file)
{
    TTable table("Helper", file, playersShape());
    table.Open();
    Money seq = 0;
    for (int i = 0; i < table.rowsInList(); ++i) {
        table.moveTo(i);
        seq = std::max(seq, table.fieldMoney("Cash"));
    }
    std::cout << "ready" << std::endl;
    // A run killed between records left the later ones a step behind:
    // finish that step first, so every record sees every value.
    bool resuming = true;
    for (;;) {
        if (!resuming)
            ++seq;
        for (int i = 0; i < table.rowsInList(); ++i) {
            table.moveTo(i);
            if (resuming && table.fieldMoney("Cash") == seq)
                continue;
            table.Edit();
            table.setFieldMoney("Cash", seq);
            const long long rowid = table.currentRowId();
            table.Post([&](Connection &db) {
                StatementScope st(db.cached("INSERT INTO history (rec, seq) VALUES (?1, ?2)"));
                st->bindInt64(1, rowid).bindInt64(2, seq);
                st->run();
            });
            std::cout << "p " << rowid << ' ' << seq << std::endl;
        }
        resuming = false;
    }
}

int replaceMode(const DatabaseLocation &file, const std::string &name, const std::string *newName,
                const std::string *password)
{
    TTable table("Helper", file, playersShape());
    table.Open();
    for (int i = 0; i < table.rowsInList(); ++i) {
        table.moveTo(i);
        if (table.fieldText("Name") == name)
            break;
    }
    if (table.fieldText("Name") != name)
        return 2;
    table.Delete();
    if (newName) {
        table.Append();
        table.setFieldText("Name", *newName);
        table.setFieldText("Password", *password);
        table.setFieldMoney("Cash", 10000000);
        table.Post();
    }
    std::cout << "done" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "lock" && argc == 4)
            return lockMode(locationOf(argv[2]), std::atoll(argv[3]));
        if (mode == "post" && argc == 3)
            return postMode(locationOf(argv[2]));
        if (mode == "remove" && argc == 4)
            return replaceMode(locationOf(argv[2]), argv[3], nullptr, nullptr);
        if (mode == "replace" && argc == 6) {
            const std::string newName = argv[4], password = argv[5];
            return replaceMode(locationOf(argv[2]), argv[3], &newName, &password);
        }
        std::cerr << "usage: db_helper lock FILE ROWID | post FILE | remove FILE NAME | replace FILE NAME NEW PASSWORD\n";
        return 2;
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
