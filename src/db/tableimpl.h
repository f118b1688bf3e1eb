#pragma once
// The state of a TTable cursor, shared by the units that make it up:
// table.cpp (the cursor's operations, locks, open and close), tablegrid.cpp
// (positions in the list of records), tablefields.cpp (fields by name and
// money), tablewrite.cpp (the statements of a Post, uniqueness),
// tableschema.cpp (reading the table's columns), tablemessages.cpp (values
// as messages word them) and tablechecks.cpp (whether the table is whole,
// readable and writable). Private to db/.

#include "db/table.h"

#include "core/errors.h"
#include "db/connection.h"
#include "db/lock.h"
#include "db/messages.h"
#include "db/recordlist.h"
#include "db/timeouts.h"
#include "db/values.h"
#include "db/wait.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Type = ValueType;
using Value = StoredValue;

// Field names match without regard to case.
inline bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

struct TTable::Impl {
    std::string name;
    DatabaseLocation location;
    std::string where; // the location as messages name it
    std::string tableName;

    std::unique_ptr<Connection> db;
    std::unique_ptr<RecordLockSet> locks;
    TableInfo info;
    State state = State::Inactive;

    std::vector<std::string> columns; // as the data spells them (see TableInfo::foldedNames)
    std::string sqlName(int col) const { return quoteIdentifier(info.columns[std::size_t(col)]); }
    TableShape shape;
    int uniqueCol = -1;
    std::vector<bool> moneyCols; // per column
    bool isMoney(int col) const { return moneyCols[std::size_t(col)]; }
    // The current record's rowid; before every record when there is none.
    std::int64_t here() const { return cur >= 0 ? curId : LLONG_MIN; }
    std::string quotedTable;
    std::string selectFields; // every column, in order
    std::string selectRowSql, selectFromSql, selectLastSql, selectAllSql, countSql, deleteSql, existsSql, uniqueSql,
        uniqueNewSql;

    RecordList list;
    int cur = -1;          // position of the current record in the list
    std::int64_t curId = 0; // and its rowid
    std::vector<Value> values;   // current record, or the one being inserted
    std::vector<Value> original; // as re-read by Edit, for Cancel
    std::vector<bool> changed;
    bool modified = false;
    std::int64_t lockedRow = 0;
    bool holdsLock = false;
    std::int64_t beforeInsert = LLONG_MIN; // current rowid when Append began

    bool lostGoesFirst = false;
    // The record the cursor lands on by itself: the first whose homeField
    // reads as homeValue; none when homeField is empty.
    std::string homeField, homeValue, selectHomeSql;
    const TTable *self = nullptr;
    Check beforePost;

    struct Listeners {
        Listener onChange, onGone;
    };
    std::map<int, std::shared_ptr<Listeners>> listeners;
    int nextListener = 1;
    bool dirty = false;

    // --- errors ----------------------------------------------------------

    [[noreturn]] void fail(const std::string &message) const { throw EDatabaseError(name + ": " + message); }
    [[noreturn]] void engineFail(const std::string &message) const { throw EDBEngineError(name + ": " + message); }

    // Runs f, turning the engine's errors into the cursor's.
    template <class F> decltype(auto) engine(F &&f)
    {
        try {
            return f();
        } catch (const DbError &e) {
            // By its kind a caller can tell a lost connection (and try again).
            if (e.kind() == DbError::Kind::ConnectionLost) {
                connectionLost();
                throw DbError(e.kind(), name + ": " + engineMessage(e, where));
            }
            // A server folds unquoted names to lower case: the field as the owner spells it.
            if (e.kind() == DbError::Kind::NotNull)
                for (const std::string &field : shape.requiredFields)
                    if (sameName(field, e.field()) && field != e.field())
                        engineFail(engineMessage(DbError(e.kind(), e.what(), field), where));
            engineFail(engineMessage(e, where));
        }
    }

    // Runs f (which throws DbError); with a wait, a busy file or server is
    // tried again until the wait is over, each try blocking at most the
    // wait's slice. f must leave nothing behind when it fails.
    template <class F> decltype(auto) retryBusy(const Wait *wait, F &&f)
    {
        if (!wait)
            return f();
        struct Restore {
            Connection &db;
            ~Restore() { db.setBusyWait(std::nullopt); }
        } restore{*db};
        for (;;) {
            db->setBusyWait(wait->left(timeouts().waitSlice));
            try {
                return f();
            } catch (const DbError &e) {
                if (e.kind() != DbError::Kind::Busy || wait->over())
                    throw;
            }
            wait->pause(kLockPoll);
        }
    }

    // The server dropped this cursor's record lock with the connection: an
    // edit cannot go on without it, so it is given up, and the list is read
    // again at the next operation, which connects again.
    void connectionLost() noexcept;

    // Runs one public operation: listeners hear of it once, at the end, when
    // anything they show has changed, also when the operation failed halfway.
    template <class F> void operation(F &&f)
    {
        dirty = false;
        try {
            f();
        } catch (...) {
            if (dirty) {
                try {
                    notify();
                } catch (...) {
                    // The operation's own failure is the one to report.
                }
            }
            throw;
        }
        if (dirty)
            notify();
    }

    void notify();
    void requireActive() const;
    int fieldIndex(std::string_view field) const;

    // --- reading ---------------------------------------------------------

    // The list is counted again only when something was committed to the
    // data since it was last counted; until then the positions read stand.
    std::optional<std::pair<std::int64_t, std::int64_t>> listStamp;
    // Positions read on each side of the current record when the cursor
    // settles on it: more than a grid shows around it.
    static constexpr int kWindow = 64;
    // How often a wait tries a busy file or server again.
    static constexpr std::chrono::milliseconds kLockPoll{10};

    struct Record {
        std::int64_t rowid = 0;
        std::vector<Value> values;
    };

    // The first record from `from` on (the last one when `from` is nullopt).
    std::optional<Record> readRecord(std::optional<std::int64_t> from);
    Record recordOf(const Statement &st);

    // The home record when there is one, else the table's first.
    std::optional<Record> readFirst();
    bool readRow(std::int64_t rowid, std::vector<Value> &out);
    void clearValues();

    // Makes `wanted` current: itself if still there, else the following
    // record, else the preceding one (or, for a cursor that must not pass its
    // record to a neighbour, the first), counting the list again when
    // something was committed since it was counted. When a read fails the
    // cursor keeps its list and record, to be read at the next try.
    void settleOn(std::int64_t wanted, bool lostGoesFirst = false);
    // The list as it stands at `stamp`, counted, or as another cursor counted
    // it at the same stamp (not when counting `again`).
    void countList(RecordList &counted, std::pair<std::int64_t, std::int64_t> stamp, bool again);

    // Makes the record at a position of the list current; one gone since
    // the list was counted passes the cursor on as a re-read does.
    void moveTo(int index);

    // A re-read of this cursor's own choosing (Refresh, moving to a record gone).
    void reread(std::int64_t wanted);

    // --- locks -----------------------------------------------------------

    // then: as RecordLockSet::waitLock has it, with a wait.
    void lock(std::int64_t rowid, const Wait *wait = nullptr, Statement *then = nullptr);
    // Fails saying whose record another holds (tablemessages.cpp).
    [[noreturn]] void lockRefused(std::int64_t rowid, RecordLockSet::Result result) const;

    // A lock a server dropped with a connection found lost outside an
    // operation of this cursor: nothing is written without it. Called inside
    // engine(), which names the cursor.
    void requireLockKept();
    void releaseLock() noexcept;

    // --- operations ------------------------------------------------------

    void setState(State s);
    void startInsert();
    void edit(const Wait *wait = nullptr);
    void checkUnique(std::int64_t exceptRowid, bool inserting);

    // The changed columns as "SET a=?1, b=?2" or "(a, b) VALUES (?1, ?2)".
    std::vector<int> changedColumns() const;
    std::string updateSql(const std::vector<int> &cols) const;
    std::string insertSql(const std::vector<int> &cols) const;
    void post(const std::function<void(Connection &)> &extra, const Wait *wait = nullptr);

    // The record's row, inside Post's transaction.
    void write(bool inserting, const std::vector<int> &cols, std::int64_t &newRowid);
    void settleAfterInsert(std::int64_t wanted);
    void clearChanges();
    void cancel();

    // What First, Append, Refresh and moving do to pending changes.
    void finishPending();
    bool remove(const std::function<bool()> &stillWanted);
    void open();
    void readSchema();
    void close() noexcept;

    // --- values ----------------------------------------------------------

    Money toMoney(const Value &v, int col) const;
    std::string textOf(const Value &v, int col) const;
    void set(std::string_view field, Value v);
};

// The state behind a cursor, for the units beside it.
struct TTableState {
    static TTable::Impl &of(const TTable &table) { return *table.d; }
};
