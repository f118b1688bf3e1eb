#include "db/table.h"

#include "core/errors.h"
#include "db/lock.h"
#include "db/connection.h"
#include "db/messages.h"
#include "db/recordlist.h"
#include "db/timeouts.h"
#include "db/wait.h"
#include "db/values.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Type = ValueType;
using Value = StoredValue;

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}


std::string capitalised(std::string s)
{
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = char(s[0] - 'a' + 'A');
    return s;
}

} // namespace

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
    void connectionLost() noexcept
    {
        holdsLock = false;
        if (locks)
            locks->close();
        listStamp.reset();
        if (state == State::Edit) {
            values = original;
            clearChanges();
            setState(State::Browse);
        }
    }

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

    void notify()
    {
        dirty = false;
        // Copy first: a listener may add or remove listeners, or run an operation.
        std::vector<std::pair<int, std::shared_ptr<Listeners>>> copy(listeners.begin(), listeners.end());
        for (auto &[id, listener] : copy)
            if (listeners.count(id))
                listener->onChange();
    }

    void requireActive() const
    {
        if (state == State::Inactive)
            fail("Cannot perform this operation on a closed dataset");
    }

    int fieldIndex(std::string_view field) const
    {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (sameName(columns[i], field))
                return int(i);
        fail("Field '" + std::string(field) + "' not found");
    }

    // --- reading ---------------------------------------------------------

    // The list is counted again only when something was committed to the
    // data since it was last counted; until then the positions read stand.
    std::optional<std::pair<std::int64_t, std::int64_t>> listStamp;
    // Positions read on each side of the current record when the cursor
    // settles on it: more than a grid shows around it.
    static constexpr int kWindow = 64;
    // How often a wait tries a record lock held elsewhere, or a busy file, again.
    static constexpr std::chrono::milliseconds kLockPoll{10};

    struct Record {
        std::int64_t rowid = 0;
        std::vector<Value> values;
    };

    // The first record from `from` on (the last one when `from` is nullopt).
    std::optional<Record> readRecord(std::optional<std::int64_t> from)
    {
        StatementScope st(db->cached(from ? selectFromSql : selectLastSql));
        if (from)
            st->bindInt64(1, *from);
        return st->step() ? std::optional<Record>(recordOf(*st)) : std::nullopt;
    }

    Record recordOf(const Statement &st)
    {
        Record r;
        r.rowid = st.columnInt64(0);
        r.values.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i)
            r.values[i] = columnValue(st, int(i + 1));
        return r;
    }

    // The home record when there is one, else the table's first.
    std::optional<Record> readFirst()
    {
        if (!homeField.empty()) {
            if (selectHomeSql.empty())
                selectHomeSql = "SELECT " + info.idColumn + ", " + selectFields + " FROM " + quotedTable +
                                " WHERE COALESCE(" + sqlName(fieldIndex(homeField)) + ", '') = ?1 ORDER BY " +
                                info.idColumn + " LIMIT 1";
            StatementScope st(db->cached(selectHomeSql));
            st->bindText(1, homeValue);
            if (st->step())
                return recordOf(*st);
        }
        return readRecord(LLONG_MIN);
    }

    bool readRow(std::int64_t rowid, std::vector<Value> &out)
    {
        StatementScope st(db->cached(selectRowSql));
        st->bindInt64(1, rowid);
        if (!st->step())
            return false;
        out.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i)
            out[i] = columnValue(*st, int(i));
        return true;
    }

    void clearValues()
    {
        values.assign(columns.size(), Value());
        changed.assign(columns.size(), false);
        modified = false;
    }

    // Makes `wanted` current: itself if still there, else the following
    // record, else the preceding one (or, for a cursor that must not pass its
    // record to a neighbour, the first), counting the list again when
    // something was committed since it was counted. When a read fails the
    // cursor keeps its list and record, to be read at the next try.
    void settleOn(std::int64_t wanted, bool lostGoesFirst = false)
    {
        bool recount = false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Taken first: a commit made while the list is read shows at the next look.
            const auto stamp = db->commitStamp();
            const bool stands = !recount && listStamp == stamp;
            RecordList counted = list.sameTable();
            RecordList &l = stands ? list : counted;
            // The first positions come with the count: a short list is read whole.
            if (!stands)
                counted.recount(*db, 2 * kWindow + 2);
            std::optional<Record> found;
            int at = -1;
            if (l.rows() > 0) {
                found = wanted == LLONG_MIN ? readFirst() : readRecord(wanted);
                if (lostGoesFirst && wanted != LLONG_MIN && (!found || found->rowid != wanted))
                    found = readFirst();
                else if (!found)
                    found = readRecord(std::nullopt);
                // Gone since the count, or stored after it: count again.
                at = found ? l.positionOf(*db, found->rowid) : -1;
                if (at < 0) {
                    recount = true;
                    continue;
                }
                l.ids(*db, std::max(0, at - kWindow), std::min(l.rows(), at + kWindow + 1));
            }
            if (!stands)
                list = std::move(counted);
            listStamp = stamp;
            cur = at;
            curId = found ? found->rowid : 0;
            clearValues();
            if (found)
                values = std::move(found->values);
            dirty = true;
            return;
        }
        fail("Record/key deleted");
    }

    // Makes the record at a position of the list current; one gone since
    // the list was counted passes the cursor on as a re-read does.
    void moveTo(int index)
    {
        const std::int64_t rowid = list.idAt(*db, index);
        std::vector<Value> row;
        if (rowid != RecordList::kNoRecord && readRow(rowid, row)) {
            values = std::move(row);
            cur = index;
            curId = rowid;
        } else if (rowid != RecordList::kNoRecord) {
            reread(rowid);
        } else if (lostGoesFirst) {
            settleOn(LLONG_MIN);
        } else {
            // Its record had gone when the position was read: the record read after it.
            settleOn(list.nextRecord(index).value_or(LLONG_MAX));
        }
    }

    // A re-read of this cursor's own choosing (Refresh, moving to a record gone).
    void reread(std::int64_t wanted) { settleOn(wanted, lostGoesFirst); }

    // --- locks -----------------------------------------------------------

    void lock(std::int64_t rowid, const Wait *wait = nullptr)
    {
        RecordLockSet::Result result;
        for (;;) {
            try {
                // What the game does itself holds a lock that ends by itself should this desktop go silent.
                result = engine([&] { return wait ? locks->tryLockSelfEnding(rowid) : locks->tryLock(rowid); });
            } catch (const EDatabaseError &) {
                throw;
            } catch (const Exception &e) {
                engineFail(e.what());
            }
            if (result != RecordLockSet::Result::HeldByOther || !wait || wait->over())
                break;
            wait->pause(kLockPoll);
        }
        if (result == RecordLockSet::Result::Locked)
            return;
        // Say whose record it is: the cursor's copy of it, as last read.
        std::string whose = "this record";
        if (cur >= 0 && curId == rowid && uniqueCol >= 0) {
            const Value &name = values[std::size_t(uniqueCol)];
            if ((name.type == Type::Text || name.type == Type::Blob) && !name.s.empty() && printableUtf8(name.s))
                whose = "the record of '" + name.s + "'";
        }
        engineFail("Record locked by another user. " + capitalised(whose) +
                   (result == RecordLockSet::Result::HeldHere ? " is being changed in another window of this program."
                                                            : " is held by another copy of the game."));
    }

    // A lock a server dropped with a connection found lost outside an
    // operation of this cursor: nothing is written without it. Called inside
    // engine(), which names the cursor.
    void requireLockKept()
    {
        if (holdsLock && !locks->holds(lockedRow)) {
            connectionLost();
            throw DbError(DbError::Kind::ConnectionLost, "The connection to " + where +
                                                             " was lost meanwhile, and this record's lock with it: "
                                                             "nothing was written");
        }
    }

    void releaseLock() noexcept
    {
        if (holdsLock) {
            locks->unlock(lockedRow);
            holdsLock = false;
        }
    }

    // --- operations ------------------------------------------------------

    void setState(State s)
    {
        state = s;
        dirty = true;
    }

    void startInsert()
    {
        beforeInsert = here();
        original = values; // what to show again should the re-read after the insert fail
        clearValues();
        setState(State::Insert);
    }

    void edit(const Wait *wait = nullptr)
    {
        requireActive();
        if (state != State::Browse)
            return;
        if (list.rows() == 0) {
            startInsert();
            return;
        }
        const std::int64_t rowid = curId;
        lock(rowid, wait);
        RecordLockGuard held(*locks, rowid);
        std::vector<Value> fresh;
        // Editing leads to a write: a file replaced meanwhile is refused now.
        const bool found = engine([&] {
            return retryBusy(wait, [&] {
                db->checkBeforeWrite();
                return readRow(rowid, fresh);
            });
        });
        if (!found)
            fail("Record/key deleted");
        held.keep();
        holdsLock = true;
        lockedRow = rowid;
        values = fresh;
        original = fresh;
        changed.assign(columns.size(), false);
        modified = false;
        setState(State::Edit);
    }

    void checkUnique(std::int64_t exceptRowid, bool inserting)
    {
        if (uniqueCol < 0 || !changed[std::size_t(uniqueCol)] || values[std::size_t(uniqueCol)].type == Type::Null)
            return;
        // Files whose table lacks the UNIQUE constraint get the same rule.
        StatementScope st(db->cached(inserting ? uniqueNewSql : uniqueSql));
        bindValue(*st, 1, values[std::size_t(uniqueCol)]);
        if (!inserting)
            st->bindInt64(2, exceptRowid);
        if (st->step())
        {
            std::string message = shape.uniqueMessage;
            if (const auto at = message.find("%1"); at != std::string::npos)
                message.replace(at, 2, values[std::size_t(uniqueCol)].s);
            engineFail("Key violation: " + message);
        }
    }

    // The changed columns as "SET a=?1, b=?2" or "(a, b) VALUES (?1, ?2)".
    std::vector<int> changedColumns() const
    {
        std::vector<int> cols;
        for (std::size_t i = 0; i < changed.size(); ++i)
            if (changed[i])
                cols.push_back(int(i));
        return cols;
    }

    std::string updateSql(const std::vector<int> &cols) const
    {
        std::string sql = "UPDATE " + quotedTable + " SET ";
        for (std::size_t k = 0; k < cols.size(); ++k)
            sql += (k ? ", " : "") + sqlName(cols[k]) + " = ?" + std::to_string(k + 1);
        return sql + " WHERE " + info.idColumn + " = ?" + std::to_string(cols.size() + 1);
    }

    std::string insertSql(const std::vector<int> &cols) const
    {
        if (cols.empty())
            return "INSERT INTO " + quotedTable + " DEFAULT VALUES" + db->returningId(info.idColumn);
        std::string names, params;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            names += (k ? ", " : "") + sqlName(cols[k]);
            params += (k ? ", ?" : "?") + std::to_string(k + 1);
        }
        return "INSERT INTO " + quotedTable + " (" + names + ") VALUES (" + params + ")" +
               db->returningId(info.idColumn);
    }

    void post(const std::function<void(Connection &)> &extra, const Wait *wait = nullptr)
    {
        requireActive();
        if (state == State::Browse)
            return;
        if (beforePost)
            beforePost(*self);
        const bool inserting = state == State::Insert;
        const std::vector<int> cols = changedColumns();
        std::int64_t newRowid = 0;
        engine([&] {
            retryBusy(wait, [&] {
                Transaction tx(*db);
                requireLockKept();
                try {
                    write(inserting, cols, newRowid);
                } catch (const DbError &e) {
                    // Where writers do not go one at a time (a server), another
                    // may have taken the name since the check: say so as the check does.
                    if (e.kind() != DbError::Kind::Unique)
                        throw;
                    tx.rollback();
                    checkUnique(inserting ? 0 : lockedRow, inserting);
                    throw;
                }
                if (extra)
                    extra(*db);
                tx.commit();
            });
        });
        releaseLock();
        changed.assign(columns.size(), false);
        modified = false;
        setState(State::Browse);
        if (inserting)
            settleAfterInsert(newRowid);
    }

    // The record's row, inside Post's transaction.
    void write(bool inserting, const std::vector<int> &cols, std::int64_t &newRowid)
    {
        if (inserting) {
            checkUnique(0, true);
            StatementScope st(db->cached(insertSql(cols)));
            for (std::size_t k = 0; k < cols.size(); ++k)
                bindValue(*st, int(k + 1), values[std::size_t(cols[k])]);
            // A step past the end would run an SQLite statement again.
            if (st->step()) {
                newRowid = st->columnInt64(0);
                st->run();
            } else {
                newRowid = db->lastInsertRowId();
            }
        } else if (!cols.empty()) {
            checkUnique(lockedRow, false);
            StatementScope st(db->cached(updateSql(cols)));
            for (std::size_t k = 0; k < cols.size(); ++k)
                bindValue(*st, int(k + 1), values[std::size_t(cols[k])]);
            st->bindInt64(int(cols.size() + 1), lockedRow);
            st->run();
            if (db->changes() == 0)
                fail("Record/key deleted");
        } else {
            StatementScope st(db->cached(existsSql));
            st->bindInt64(1, lockedRow);
            if (!st->step())
                fail("Record/key deleted");
        }
    }

    void settleAfterInsert(std::int64_t wanted)
    {
        try {
            engine([&] { settleOn(wanted); });
        } catch (...) {
            values = original;
            clearChanges();
            dirty = true;
            throw;
        }
    }

    void clearChanges()
    {
        changed.assign(columns.size(), false);
        modified = false;
    }

    void cancel()
    {
        if (state == State::Edit) {
            values = original;
            releaseLock();
            changed.assign(columns.size(), false);
            modified = false;
            setState(State::Browse);
        } else if (state == State::Insert) {
            setState(State::Browse);
            settleAfterInsert(beforeInsert);
        }
    }

    // What First, Append, Refresh and moving do to pending changes.
    void finishPending()
    {
        if (state == State::Edit || state == State::Insert) {
            if (modified)
                post({});
            else
                cancel();
        }
    }

    bool remove(const std::function<bool()> &stillWanted)
    {
        requireActive();
        if (state == State::Insert) {
            cancel();
            return true;
        }
        if (list.rows() == 0)
            fail("Cannot perform this operation on an empty dataset");
        const std::int64_t rowid = curId;
        const bool ownLock = holdsLock && lockedRow == rowid;
        std::optional<RecordLockGuard> held;
        if (!ownLock) {
            lock(rowid);
            held.emplace(*locks, rowid);
        }
        enum { Deleted, Refused, Gone } outcome = Deleted;
        engine([&] {
            Transaction tx(*db);
            requireLockKept();
            if (stillWanted) {
                // What the caller checks is the record as it is now, not as it was read.
                std::vector<Value> fresh;
                if (!readRow(rowid, fresh)) {
                    outcome = Gone;
                    return;
                }
                if (!holdsLock || lockedRow != rowid) {
                    values = fresh;
                    dirty = true;
                }
                if (!stillWanted()) {
                    outcome = Refused;
                    return;
                }
            }
            StatementScope st(db->cached(deleteSql));
            st->bindInt64(1, rowid);
            st->run();
            tx.commit();
        });
        held.reset();
        if (outcome == Refused)
            return false;
        if (outcome == Gone) {
            engine([&] { settleOn(rowid); });
            return false;
        }
        if (ownLock)
            releaseLock();
        changed.assign(columns.size(), false);
        modified = false;
        setState(State::Browse);
        // The deleted rowid is gone, so this lands on the following record.
        engine([&] { settleOn(rowid); });
        return true;
    }

    void open()
    {
        if (state != State::Inactive)
            return;
        if (const std::string problem = locationProblem(location); !problem.empty())
            engineFail("Cannot open table '" + where + "': " + problem);
        try {
            db = openConnection(location);
            readSchema();
            settleOn(LLONG_MIN);
            locks = db->recordLocks(info);
        } catch (const DbError &e) {
            locks.reset();
            db.reset();
            columns.clear();
            engineFail("Cannot open table '" + where + "': " + openFailure(e));
        } catch (...) {
            locks.reset();
            db.reset();
            columns.clear();
            throw;
        }
        setState(State::Browse);
    }

    void readSchema()
    {
        auto found = db->tableInfo(tableName);
        if (!found)
            engineFail("Cannot open table '" + where + "': it has no table '" + tableName + "'");
        info = std::move(*found);
        columns = info.columns;
        if (info.foldedNames) {
            std::vector<std::string> named = shape.requiredFields;
            named.push_back(shape.uniqueField);
            named.insert(named.end(), shape.moneyFields.begin(), shape.moneyFields.end());
            for (std::string &column : columns)
                for (const std::string &field : named)
                    if (!field.empty() && sameName(column, field))
                        column = field;
        }
        for (const std::string &required : shape.requiredFields) {
            if (std::none_of(columns.begin(), columns.end(), [&](const std::string &c) { return sameName(c, required); }))
                engineFail("Cannot open table '" + where + "': its table '" + tableName + "' has no field '" +
                           required + "'");
        }
        uniqueCol = shape.uniqueField.empty() ? -1 : fieldIndex(shape.uniqueField);
        moneyCols.assign(columns.size(), false);
        for (const std::string &money : shape.moneyFields)
            moneyCols[std::size_t(fieldIndex(money))] = true;

        quotedTable = quoteIdentifier(info.name);
        const std::string &id = info.idColumn;
        std::string fields;
        for (std::size_t i = 0; i < columns.size(); ++i)
            fields += (i ? ", " : "") + sqlName(int(i));
        selectFields = fields;
        selectHomeSql.clear();
        selectRowSql = "SELECT " + fields + " FROM " + quotedTable + " WHERE " + id + " = ?1";
        selectFromSql = "SELECT " + id + ", " + fields + " FROM " + quotedTable + " WHERE " + id + " >= ?1 ORDER BY " +
                        id + " LIMIT 1";
        selectLastSql = "SELECT " + id + ", " + fields + " FROM " + quotedTable + " ORDER BY " + id + " DESC LIMIT 1";
        selectAllSql = "SELECT " + id + ", " + fields + " FROM " + quotedTable + " ORDER BY " + id;
        list.setTable(quotedTable, id);
        countSql = "SELECT count(*) FROM " + quotedTable;
        deleteSql = "DELETE FROM " + quotedTable + " WHERE " + id + " = ?1";
        existsSql = "SELECT 1 FROM " + quotedTable + " WHERE " + id + " = ?1";
        if (uniqueCol >= 0) {
            uniqueNewSql = "SELECT 1 FROM " + quotedTable + " WHERE " +
                           sqlName(uniqueCol) + " = ?1 LIMIT 1";
            uniqueSql = "SELECT 1 FROM " + quotedTable + " WHERE " + sqlName(uniqueCol) +
                        " = ?1 AND " + id + " <> ?2 LIMIT 1";
        }
    }

    void close() noexcept
    {
        if (state == State::Inactive)
            return;
        releaseLock();
        if (locks)
            locks->close();
        locks.reset();
        keepSpareConnection(std::move(db), location);
        listStamp.reset();
        list.reset(0);
        cur = -1;
        curId = 0;
        columns.clear();
        values.clear();
        original.clear();
        changed.clear();
        modified = false;
        state = State::Inactive;
        dirty = true;
    }

    // --- values ----------------------------------------------------------

    Money toMoney(const Value &v, int col) const
    {
        const std::string &field = columns[std::size_t(col)];
        if (isMoney(col)) {
            try {
                return storedMoney(v, field);
            } catch (const EDatabaseError &e) {
                fail(e.what());
            }
        }
        if (v.type == Type::Null)
            return 0;
        const std::string text = storedText(v);
        if (auto m = moneyFromText(text))
            return *m;
        fail("'" + text + "' is not a valid value for field '" + field + "'");
    }

    std::string textOf(const Value &v, int col) const
    {
        if (v.type == Type::Null)
            return {};
        if (isMoney(col))
            return moneyToText(toMoney(v, col));
        return storedText(v);
    }

    void set(std::string_view field, Value v)
    {
        requireActive();
        const int col = fieldIndex(field);
        if (state != State::Edit && state != State::Insert)
            fail("Dataset not in edit or insert mode");
        values[std::size_t(col)] = std::move(v);
        changed[std::size_t(col)] = true;
        modified = true;
        dirty = true;
    }
};

TTable::TTable(std::string name, DatabaseLocation location, TableShape shape) : d(std::make_unique<Impl>())
{
    d->self = this;
    d->name = std::move(name);
    d->where = describeLocation(location);
    d->location = std::move(location);
    d->tableName = shape.table;
    d->shape = std::move(shape);
}

TTable::~TTable()
{
    // No change notice from here: what listens may be half torn down.
    const auto listeners = std::move(d->listeners);
    d->listeners.clear();
    for (const auto &[id, listener] : listeners)
        if (listener->onGone)
            listener->onGone();
    d->close();
}

const std::string &TTable::name() const { return d->name; }
const DatabaseLocation &TTable::location() const { return d->location; }
const std::string &TTable::where() const { return d->where; }
bool TTable::active() const { return d->state != State::Inactive; }
TTable::State TTable::state() const { return d->state; }

void TTable::Open()
{
    d->operation([&] { d->open(); });
}

void TTable::Close()
{
    d->operation([&] { d->close(); });
}

void TTable::First()
{
    d->operation([&] {
        d->requireActive();
        d->finishPending();
        d->engine([&] { d->settleOn(LLONG_MIN); });
    });
}

void TTable::Edit()
{
    d->operation([&] { d->edit(); });
}

void TTable::Post(const std::function<void(Connection &)> &extra)
{
    d->operation([&] { d->post(extra); });
}

void TTable::Edit(const Wait &wait)
{
    d->operation([&] { d->edit(&wait); });
}

void TTable::Post(const std::function<void(Connection &)> &extra, const Wait &wait)
{
    d->operation([&] { d->post(extra, &wait); });
}

void TTable::Append()
{
    d->operation([&] {
        d->requireActive();
        d->finishPending();
        // The new record goes after the last one in the file, not in our list.
        d->engine([&] { d->settleOn(d->here()); });
        d->startInsert();
    });
}

void TTable::Delete()
{
    d->operation([&] { d->remove({}); });
}

bool TTable::Delete(const std::function<bool()> &stillWanted)
{
    bool deleted = false;
    d->operation([&] { deleted = d->remove(stillWanted); });
    return deleted;
}

void TTable::Refresh()
{
    d->operation([&] {
        d->requireActive();
        d->finishPending();
        d->engine([&] { d->reread(d->here()); });
    });
}

void TTable::setLostRecordGoesFirst(bool on)
{
    d->lostGoesFirst = on;
}

void TTable::setHome(std::string field, std::string value)
{
    d->homeField = std::move(field);
    d->homeValue = std::move(value);
    d->selectHomeSql.clear();
}

void TTable::Cancel()
{
    d->operation([&] { d->cancel(); });
}

int TTable::RecordCount()
{
    if (!active())
        return -1;
    try {
        StatementScope st(d->db->cached(d->countSql));
        if (!st->step())
            return -1;
        const std::int64_t n = st->columnInt64(0);
        return n > INT_MAX ? -1 : int(n);
    } catch (const DbError &e) {
        if (e.kind() == DbError::Kind::ConnectionLost)
            d->connectionLost();
        return -1;
    }
}

bool TTable::isEmpty() const
{
    return d->state != State::Insert && d->list.rows() == 0;
}

int TTable::recNo() const
{
    if (d->state == State::Insert)
        return d->list.rows();
    return d->cur;
}

int TTable::rowsInList() const
{
    return d->list.rows();
}

void TTable::moveTo(int index)
{
    d->operation([&] {
        d->requireActive();
        if (index < 0 || index >= d->list.rows())
            d->fail("Record index " + std::to_string(index) + " out of range");
        d->finishPending();
        // Posting an insert counts the list again; it only grows at the end.
        index = std::min(index, d->list.rows() - 1);
        if (index < 0)
            return;
        d->engine([&] {
            d->dirty = true;
            d->moveTo(index);
        });
    });
}

std::string TTable::rowText(int index, std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    const bool pending = d->state == State::Insert ? index == d->list.rows() : index == d->cur;
    if (pending)
        return d->textOf(d->values[std::size_t(col)], col);
    if (index < 0 || index >= d->list.rows())
        d->fail("Record index " + std::to_string(index) + " out of range");
    std::vector<Value> row;
    const bool found = d->engine([&] {
        const std::int64_t rowid = d->list.idAt(*d->db, index);
        return rowid != RecordList::kNoRecord && d->readRow(rowid, row);
    });
    if (!found)
        return {};
    return d->textOf(row[std::size_t(col)], col);
}

std::vector<std::vector<std::string>> TTable::rowTexts(int first, int count,
                                                       const std::vector<std::string> &fields) const
{
    d->requireActive();
    std::vector<int> cols;
    for (const std::string &field : fields)
        cols.push_back(d->fieldIndex(field));
    const int rows = d->list.rows();
    if (first < 0 || count < 0 || first > rows - count)
        d->fail("Record index " + std::to_string(first + count - 1) + " out of range");
    std::vector<std::vector<std::string>> out(std::size_t(count), std::vector<std::string>(cols.size()));
    if (count == 0)
        return out;
    const int pending = d->state == State::Insert ? -1 : d->cur;
    const std::string &id = d->info.idColumn;
    std::string sql = "SELECT " + id;
    for (int col : cols)
        sql += ", " + d->sqlName(col);
    sql += " FROM " + d->quotedTable + " WHERE " + id + " BETWEEN ?1 AND ?2 ORDER BY " + id;
    const int end = first + count;
    d->engine([&] {
        const std::vector<std::int64_t> ids = d->list.ids(*d->db, first, end);
        // The records between the first and the last position that has one.
        const auto from = std::find_if(ids.begin(), ids.end(), [](std::int64_t r) { return r != RecordList::kNoRecord; });
        const auto to = std::find_if(ids.rbegin(), ids.rend(), [](std::int64_t r) { return r != RecordList::kNoRecord; });
        if (from == ids.end())
            return;
        StatementScope st(d->db->cached(sql));
        st->bindInt64(1, *from);
        st->bindInt64(2, *to);
        std::size_t at = 0;
        while (at < ids.size() && st->step()) {
            const std::int64_t rowid = st->columnInt64(0);
            // Records deleted since their positions were read stay ""; added ones have none.
            while (at < ids.size() && ids[at] < rowid)
                ++at;
            if (at == ids.size() || ids[at] != rowid || int(at) + first == pending)
                continue;
            for (std::size_t k = 0; k < cols.size(); ++k)
                out[at][k] = d->textOf(columnValue(*st, int(k + 1)), cols[k]);
        }
    });
    if (pending >= first && pending < end)
        for (std::size_t k = 0; k < cols.size(); ++k)
            out[std::size_t(pending - first)][k] = d->textOf(d->values[std::size_t(cols[k])], cols[k]);
    return out;
}

void TTable::forEachRecord(const std::function<void(int index)> &visit)
{
    d->operation([&] {
        d->requireActive();
        d->finishPending();
        d->dirty = true;
        d->engine([&] {
            // The list becomes what the one statement reads.
            const auto stamp = d->db->commitStamp();
            d->list.recount(*d->db);
            d->listStamp = stamp;
            d->cur = -1;
            d->curId = 0;
            d->clearValues();
            // Whatever way the visits end, the current record has its position.
            auto placeCurrent = [&] {
                if (d->cur >= 0)
                    d->list.place(d->cur, d->curId);
            };
            try {
                StatementScope st(d->db->cached(d->selectAllSql));
                int at = 0;
                for (; st->step(); ++at) {
                    // Stored between the count and the statement.
                    if (at >= d->list.rows())
                        d->list.reset(at + 1);
                    d->curId = st->columnInt64(0);
                    for (std::size_t i = 0; i < d->columns.size(); ++i)
                        d->values[i] = columnValue(*st, int(i + 1));
                    d->cur = at;
                    visit(at);
                }
                if (at != d->list.rows())
                    d->list.reset(at);
            } catch (...) {
                placeCurrent();
                throw;
            }
            placeCurrent();
        });
    });
}

int TTable::indexOf(std::string_view field, const std::string &value) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    const std::string &id = d->info.idColumn;
    const std::string sql = "SELECT " + id + " FROM " + d->quotedTable + " WHERE " +
                            d->sqlName(col) + " = ?1 ORDER BY " + id;
    return d->engine([&] {
        std::vector<std::int64_t> found;
        {
            StatementScope st(d->db->cached(sql));
            st->bindText(1, value);
            while (st->step())
                found.push_back(st->columnInt64(0));
        }
        for (const std::int64_t rowid : found)
            if (const int at = d->list.positionOf(*d->db, rowid); at >= 0)
                return at;
        return -1;
    });
}

std::vector<std::string> TTable::fieldNames() const
{
    return d->columns;
}

std::string TTable::fieldText(std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    return d->textOf(d->values[std::size_t(col)], col);
}

Money TTable::fieldMoney(std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    return d->toMoney(d->values[std::size_t(col)], col);
}

void TTable::setFieldText(std::string_view field, const std::string &text)
{
    d->operation([&] {
        d->requireActive();
        const int col = d->fieldIndex(field);
        Value v;
        if (d->isMoney(col)) {
            if (!text.empty()) {
                const auto m = moneyFromText(text);
                if (!m)
                    d->fail("'" + text + "' is not a valid value for field '" + d->columns[std::size_t(col)] + "'");
                v.type = Type::Integer;
                v.i = *m;
            }
        } else {
            v.type = Type::Text;
            v.s = text;
        }
        d->set(field, std::move(v));
    });
}

void TTable::setFieldMoney(std::string_view field, Money value)
{
    d->operation([&] {
        d->requireActive();
        const int col = d->fieldIndex(field);
        Value v;
        if (d->isMoney(col)) {
            v.type = Type::Integer;
            v.i = value;
        } else {
            v.type = Type::Text;
            v.s = moneyToText(value);
        }
        d->set(field, std::move(v));
    });
}

bool TTable::modified() const
{
    return d->modified;
}

bool TTable::fieldChanged(std::string_view field) const
{
    d->requireActive();
    return d->changed[std::size_t(d->fieldIndex(field))];
}

void TTable::setBeforePost(Check check)
{
    d->beforePost = std::move(check);
}

long long TTable::currentRowId() const
{
    if (d->state == State::Insert || d->state == State::Inactive || d->cur < 0)
        return 0;
    return d->curId;
}

bool TTable::fieldReadable(std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    const Value &v = d->values[std::size_t(col)];
    if (d->isMoney(col)) {
        try {
            d->toMoney(v, col);
            return true;
        } catch (const EDatabaseError &) {
            return false;
        }
    }
    return (v.type != Type::Text && v.type != Type::Blob) || printableUtf8(v.s);
}

std::string TTable::fieldLiteral(std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    return storedLiteral(d->values[std::size_t(col)]);
}

void TTable::checkIntegrity()
{
    d->requireActive();
    std::string problem;
    try {
        problem = d->db->integrityProblem(d->info);
    } catch (const DbError &e) {
        problem = e.what();
    }
    if (!problem.empty())
        d->engineFail("Cannot open table '" + d->where + "': its table '" + d->tableName + "' is damaged (" +
                      problem + ")");
}

std::string TTable::readOnlyReason() const
{
    d->requireActive();
    std::string reason = d->engine([&] { return d->db->readOnlyReason(d->info); });
    return reason.empty() ? d->locks->readOnlyReason() : reason;
}

int TTable::addListener(Listener onChange, Listener onGone)
{
    const int id = d->nextListener++;
    d->listeners.emplace(id, std::make_shared<Impl::Listeners>(Impl::Listeners{std::move(onChange), std::move(onGone)}));
    return id;
}

void TTable::removeListener(int id)
{
    d->listeners.erase(id);
}
