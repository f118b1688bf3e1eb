#pragma once
// TTable: a cursor on one table of an SQLite file or of a PostgreSQL server
// (a DatabaseLocation), in the manner of a data-access layer's table
// component. Each cursor has its own connection (connection.h),
// its own current record and its own state:
//   Browse  - the current record is shown;
//   Edit    - the current record is being changed (and is locked);
//   Insert  - a new record is being filled (not yet stored).
// Records are in the order of their id (SQLite's rowid, a server table's
// identity column). Record locks (lock.h) conflict between cursors of one
// process as well as between processes, and vanish when the holder dies: on
// a file open-file-description locks on "<file>-lock", one byte per rowid; on
// a server session advisory locks on the cursor's connection.
// On a server, a connection lost makes the operation fail (an edit is given
// up: its lock went with the connection); the next one connects again.
// Every failure throws EDatabaseError (or EDBEngineError) whose message
// starts with the cursor's name and ": ".
// Beside it: tablechecks.h (is its table whole, readable, writable) and
// tablemessages.h (its values as a message words them).
// Names: the operations of the old data-access component keep its Pascal
// case (Open, Close, First, Edit, Post, Append, Delete, Refresh, Cancel,
// RecordCount); everything this port adds is in Qt's camelCase.

#include "core/money.h"
#include "db/location.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Connection;
class Wait;

// What the layer that owns a table tells the engine about it; the engine
// itself knows no table.
struct TableShape {
    std::string table;                       // its name in the data
    std::vector<std::string> requiredFields; // opening fails when one is missing
    // No two records hold the same value here ("" for none): checked on Post
    // also in files whose table lacks the constraint, and worded the same
    // when a server's constraint finds a clash first. The message follows
    // "Key violation: ", with %1 for the value.
    std::string uniqueField;
    std::string uniqueMessage;
    std::vector<std::string> moneyFields; // hold ten-thousandths
};

class TTable {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    // A bare path converts to a file location.
    TTable(std::string name, DatabaseLocation location, TableShape shape);
    ~TTable();
    TTable(const TTable &) = delete;
    TTable &operator=(const TTable &) = delete;

    const std::string &name() const;
    const DatabaseLocation &location() const;
    // The location as messages name it (never a password).
    const std::string &where() const;

    // Opens the table (never creating a file) and counts the records; the first is current.
    void Open();
    void Close();
    bool active() const;
    State state() const;

    void First();
    void Edit();
    // One transaction; extra runs inside it, after the write. On any
    // failure it is rolled back and the cursor keeps its state and changes,
    // so the caller may fix them or Cancel(). In browse state it does nothing.
    void Post(const std::function<void(Connection &)> &extra = {});
    // Edit and Post for what the game does itself (a settlement): a record
    // another process holds locked is waited for in line (taken the moment
    // its holder lets go, the wait's caller running its events every
    // timeouts().waitSlice meanwhile), and a busy file or server tried again
    // (each try blocking at most timeouts().waitSlice, then the wait's pause
    // runs), until the wait is over; then they fail as Edit and Post do. A
    // record held in this process is refused at once: its holder cannot let
    // go while this one waits. With the wait, Post's extra may run more than
    // once, each run in a transaction of its own that is rolled back unless
    // it is the one that commits.
    void Edit(const Wait &wait);
    void Post(const std::function<void(Connection &)> &extra, const Wait &wait);
    void Append();
    void Delete();
    // Delete with a last word from the caller: locks the current record,
    // re-reads it into the cursor inside the delete's transaction and runs
    // stillWanted on it; deletes only when that returns true (and returns
    // true). When the record has gone, stillWanted is not called, the cursor
    // re-reads its list as Refresh does, and the result is false.
    bool Delete(const std::function<bool()> &stillWanted);
    void Refresh();
    // Where Refresh (or moving to a record deleted meanwhile) puts a cursor
    // whose current record is gone: the following record, else the preceding
    // one (the default), or, when on, the first record, as when it opened.
    void setLostRecordGoesFirst(bool on);
    // Where this cursor's first record is, for Open, First and a lost record
    // that goes first: the first record whose field reads as value (NULL as
    // ""), or the table's first when none does. For a table whose owner keeps
    // some records from a cursor that was not sent to them.
    void setHome(std::string field, std::string value);
    // Drops pending changes and the lock; back to browse.
    void Cancel();
    // The records stored now (-1 when they cannot be counted), unlike
    // rowsInList(), the records the cursor counted last.
    int RecordCount();
    bool isEmpty() const;

    // Position in the cursor's list of records, for grids. The list is in
    // rowid order, as counted when the cursor last settled on a record (Open,
    // First, Refresh, Append, Delete, an insert posted or cancelled, moving
    // onto a record gone), and counted again there only when something was
    // committed since; on a server, a cursor that finds nothing committed
    // since another cursor of this process counted the table takes its count.
    // The cursor does not hold every rowid: settling reads its record, the
    // count and the rowids of the positions around it; the rowids of other
    // positions are read when asked for, from the nearest position known,
    // and kept until the list is counted again. So the current record costs
    // the same however many records there are, and a screenful next to rows
    // read costs what the screen needs; only the first jump far from every
    // known position (or indexOf of a record far from one) walks the records
    // in between, inside the engine. Positions read before another
    // connection's change keep their records (one deleted shows as ""); those
    // first read after it hold what lies between their known neighbours now.
    // In insert state the new record stands after the last: recNo() == rowsInList().
    int recNo() const; // -1 when empty
    int rowsInList() const;
    // Finishes pending changes as First does, then makes that record current
    // (re-read). A record gone meanwhile, or a position that had none when
    // read, passes the cursor on as Refresh does.
    // Precondition: 0 <= index < rowsInList().
    void moveTo(int index);
    // Reads a record of the list from the data (the current one from the cursor,
    // pending changes included; index rowsInList() is the record being inserted).
    // "" for a record deleted since its position was read.
    std::string rowText(int index, std::string_view field) const;
    // rowText of the given fields for the records first .. first + count - 1,
    // read in one statement (after one for the rowids of positions not read
    // yet); one vector of texts per record.
    // Precondition: 0 <= first, 0 <= count, first + count <= rowsInList().
    std::vector<std::vector<std::string>> rowTexts(int first, int count, const std::vector<std::string> &fields) const;
    // Makes each record stored now current in turn, read in one statement,
    // and calls visit with its position; those records become the list.
    // Stops at the first exception visit throws, which goes on to the caller.
    // Pending changes are finished first as First does.
    void forEachRecord(const std::function<void(int index)> &visit);
    // Position in the list of the first record whose stored field equals
    // value (an SQL comparison, so an index on the field serves it); -1 when
    // no record of the list holds it (a record added since the list was
    // counted may have no place in it).
    int indexOf(std::string_view field, const std::string &value) const;
    // The table's fields as the data names them (see TableInfo::foldedNames), in its order.
    std::vector<std::string> fieldNames() const;

    // Fields of the current record, by name without regard to case.
    // A money field holds ten-thousandths; a hand-edited file may hold other
    // kinds there: NULL reads as 0, a REAL is rounded, a TEXT is read as money
    // text ("1000.5"); anything else throws. Text of a NULL field is "".
    // Writing text to a money field parses it as money ("" writes NULL).
    std::string fieldText(std::string_view field) const;
    Money fieldMoney(std::string_view field) const;
    void setFieldText(std::string_view field, const std::string &text);
    void setFieldMoney(std::string_view field, Money value);
    bool modified() const;
    // Whether the current edit or insert changed the field.
    bool fieldChanged(std::string_view field) const;

    // Runs at every Post of an edit or insert before anything is written;
    // a throw refuses the record, which stays in its state with its changes.
    // The layer that owns the table gives its rules here.
    using Check = std::function<void(const TTable &)>;
    void setBeforePost(Check check);
    long long currentRowId() const; // 0 in insert state or when empty

    // onChange is called after the current record, its values or the state
    // change; onGone once, when the cursor is destroyed (the listener is then
    // dropped, so it must not be removed any more).
    using Listener = std::function<void()>;
    int addListener(Listener onChange, Listener onGone = {});
    void removeListener(int id);

private:
    struct Impl;
    // The units beside the cursor (tablechecks.h, tablemessages.h) reach its state.
    friend struct TTableState;
    std::unique_ptr<Impl> d;
};

// Links a cursor to the controls that show it.
class TDataSource {
public:
    explicit TDataSource(TTable *dataSet = nullptr) : m_dataSet(dataSet) {}
    TTable *dataSet() const { return m_dataSet; }
    void setDataSet(TTable *dataSet) { m_dataSet = dataSet; }

private:
    TTable *m_dataSet;
};
