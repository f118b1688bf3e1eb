// The cursor: its operations, its record lock, opening and closing.
#include "db/tableimpl.h"

// Runs a record cursor as a small state machine: Inactive, Browse, Edit and Insert. Public
// operations pass through operation() into Impl, whose database work runs inside engine(). An edit
// locks its row first and re-reads it under that lock; holdsLock and lockedRow carry the lock
// until a post, cancel, delete, close or lost connection ends it. values is what the cursor shows,
// original what it falls back to, and changed which columns were touched. After an insert or a
// delete the cursor settles on a record again, and the dirty flag tells that listeners are due a
// notice.
void TTable::Impl::connectionLost() noexcept
{
    // Cleared without unlock(): the lock went with the connection. An insert holds no lock, so
    // only an edit is given up below, and a new record being filled keeps its values.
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

void TTable::Impl::notify()
{
    // Cleared before the listeners run, so that a change one of them makes marks the cursor dirty
    // again.
    dirty = false;
    // Copy first: a listener may add or remove listeners, or run an operation.
    std::vector<std::pair<int, std::shared_ptr<Listeners>>> copy(listeners.begin(), listeners.end());
    // The copied shared_ptr keeps a callback alive even when it removes itself while running. The
    // count check skips a listener that an earlier one has just removed; one added meanwhile waits
    // for the next notice.
    for (auto &[id, listener] : copy)
        if (listeners.count(id))
            listener->onChange();
}

void TTable::Impl::requireActive() const
{
    if (state == State::Inactive)
        fail("Cannot perform this operation on a closed dataset");
}

// The first match wins. An unknown name throws, so callers use the index without testing it.
int TTable::Impl::fieldIndex(std::string_view field) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (sameName(columns[i], field))
            return int(i);
    fail("Field '" + std::string(field) + "' not found");
}

void TTable::Impl::clearValues()
{
    values.assign(columns.size(), Value());
    changed.assign(columns.size(), false);
    modified = false;
}

// With a wait it queues for the record, without one it tries once. Callers take a normal return as
// holding the lock: edit() and remove() hand it to a guard straight away.
void TTable::Impl::lock(std::int64_t rowid, const Wait *wait, Statement *then)
{
    RecordLockSet::Result result;
    try {
        // What the game does itself waits in line, and holds a lock that
        // ends by itself should this desktop go silent.
        result = engine([&] { return wait ? locks->waitLock(rowid, *wait, then) : locks->tryLock(rowid); });
    } catch (const EDatabaseError &) {
        throw;
    } catch (const Exception &e) {
        engineFail(e.what());
    }
    if (result == RecordLockSet::Result::Locked)
        return;
    lockRefused(rowid, result);
}

// Runs inside the transaction, before the write, so a lock lost since the edit began stops the
// change. It passes when the cursor holds no lock of its own, as for an insert or a delete under a
// temporary guard.
void TTable::Impl::requireLockKept()
{
    if (holdsLock && !locks->holds(lockedRow)) {
        // The edit is given up before the throw, so the caller finds the cursor in Browse with the
        // original values.
        connectionLost();
        throw DbError(DbError::Kind::ConnectionLost, "The connection to " + where +
                                                         " was lost meanwhile, and this record's lock with it: "
                                                         "nothing was written");
    }
}

// The flag makes a second call do nothing.
void TTable::Impl::releaseLock() noexcept
{
    if (holdsLock) {
        locks->unlock(lockedRow);
        holdsLock = false;
    }
}

void TTable::Impl::setState(State s)
{
    state = s;
    dirty = true;
}

void TTable::Impl::startInsert()
{
    // Where cancel() settles again if the new record is dropped.
    beforeInsert = here();
    original = values; // what to show again should the re-read after the insert fail
    clearValues();
    setState(State::Insert);
}

void TTable::Impl::edit(const Wait *wait)
{
    requireActive();
    // A second Edit keeps the pending changes instead of reading over them.
    if (state != State::Browse)
        return;
    // With no record to change, editing means filling a new one.
    if (list.rows() == 0) {
        startInsert();
        return;
    }
    const std::int64_t rowid = curId;
    // A settlement's lock may bring the record along (readRow's statement).
    std::optional<StatementScope> read;
    if (wait) {
        read.emplace(db->cached(selectRowSql));
        (*read)->bindInt64(1, rowid);
    }
    lock(rowid, wait, read ? &**read : nullptr);
    // Until keep() below, any exception gives the lock back; from then on holdsLock answers for
    // it.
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

// Changes are cleared and the state left only after the commit, so a failure before it leaves them
// to be corrected or cancelled, unless the lock proves lost.
void TTable::Impl::post(const std::function<void(Connection &)> &extra, const Wait *wait)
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
            // Opened inside the retry, so each try starts a fresh transaction and checks the lock
            // anew.
            Transaction tx(*db);
            requireLockKept();
            try {
                write(inserting, cols, newRowid);
            } catch (const DbError &e) {
                // Where writers do not go one at a time (a server), another
                // may have taken the name since the check: say so as the check does.
                if (e.kind() != DbError::Kind::Unique)
                    throw;
                // PostgreSQL refuses further queries in a failed transaction, so it must end
                // before checkUnique() can look for the clash. If that finds none, the first error
                // goes on.
                tx.rollback();
                checkUnique(inserting ? 0 : lockedRow, inserting);
                throw;
            }
            if (extra)
                extra(*db);
            if (holdsLock)
                locks->unlockAtCommit(lockedRow);
            tx.commit();
        });
    });
    // Only after the commit: had it failed, the edit would still count as holding its lock.
    releaseLock();
    changed.assign(columns.size(), false);
    modified = false;
    setState(State::Browse);
    if (inserting)
        settleAfterInsert(newRowid);
}

// The insert is already stored or dropped when this runs. If settling fails, the cursor shows the
// values from before the insert, and the error still reaches the caller.
void TTable::Impl::settleAfterInsert(std::int64_t wanted)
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

void TTable::Impl::clearChanges()
{
    changed.assign(columns.size(), false);
    modified = false;
}

void TTable::Impl::cancel()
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

// An untouched edit or insert is cancelled, so moving away never stores an empty new record. A
// post that fails throws, and the move that called this does not happen.
void TTable::Impl::finishPending()
{
    if (state == State::Edit || state == State::Insert) {
        if (modified)
            post({});
        else
            cancel();
    }
}

// Dropping an unsaved insert counts as deleted, and stillWanted is not asked.
bool TTable::Impl::remove(const std::function<bool()> &stillWanted)
{
    requireActive();
    if (state == State::Insert) {
        cancel();
        return true;
    }
    if (list.rows() == 0)
        fail("Cannot perform this operation on an empty dataset");
    const std::int64_t rowid = curId;
    // A record already being edited is deleted under the edit's lock; any other gets a temporary
    // one, held until the transaction is over.
    const bool ownLock = holdsLock && lockedRow == rowid;
    std::optional<RecordLockGuard> held;
    if (!ownLock) {
        lock(rowid);
        held.emplace(*locks, rowid);
    }
    // Carries the result out of the lambda, whose early returns skip the commit.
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
            // An edit of this same record keeps its pending values in the cursor.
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

void TTable::Impl::open()
{
    if (state != State::Inactive)
        return;
    if (const std::string problem = locationProblem(location); !problem.empty())
        engineFail("Cannot open table '" + where + "': " + problem);
    try {
        db = openConnection(location);
        readSchema();
        // No rowid is lower, so this lands on the first record, or on the home record if one is
        // set.
        settleOn(LLONG_MIN);
        locks = db->recordLocks(info);
    } catch (const DbError &e) {
        // The locks came from the connection, so they go before it.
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
    // Set last: a failed open leaves the cursor Inactive, and it can be tried again.
    setState(State::Browse);
}

void TTable::Impl::close() noexcept
{
    if (state == State::Inactive)
        return;
    // Locks go before the connection is handed on: on a server they belong to its session, and a
    // connection kept for reuse would carry them along.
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

TTable::TTable(std::string name, DatabaseLocation location, TableShape shape) : d(std::make_unique<Impl>())
{
    d->self = this;
    d->name = std::move(name);
    // The location is described before it is moved from, as the table name below is copied before
    // shape is moved.
    d->where = describeLocation(location);
    d->location = std::move(location);
    d->tableName = shape.table;
    d->shape = std::move(shape);
}

TTable::~TTable()
{
    // No change notice from here: what listens may be half torn down.
    const auto listeners = std::move(d->listeners);
    // A moved-from map has no promised content; clearing it makes sure no listener is left.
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
    // The statement was built for the former home. The cursor itself does not move until it next
    // settles there.
    d->selectHomeSql.clear();
}

void TTable::Cancel()
{
    d->operation([&] { d->cancel(); });
}

// Database errors become -1 here instead of an exception, but a lost connection still ends an edit
// and its lock.
int TTable::RecordCount()
{
    if (!active())
        return -1;
    try {
        StatementScope st(d->db->cached(d->countSql));
        if (!st->step())
            return -1;
        const std::int64_t n = st->columnInt64(0);
        // A count of 2147483648 would not fit an int, so it gives -1.
        return n > INT_MAX ? -1 : int(n);
    } catch (const DbError &e) {
        if (e.kind() == DbError::Kind::ConnectionLost)
            d->connectionLost();
        return -1;
    }
}

// A record being inserted counts, even when the list has no rows.
bool TTable::isEmpty() const
{
    return d->state != State::Insert && d->list.rows() == 0;
}

void TTable::setBeforePost(Check check)
{
    d->beforePost = std::move(check);
}

long long TTable::currentRowId() const
{
    // During an insert curId still holds the former record's id, so the state is asked first.
    if (d->state == State::Insert || d->state == State::Inactive || d->cur < 0)
        return 0;
    return d->curId;
}

int TTable::addListener(Listener onChange, Listener onGone)
{
    // Ids only count up, so removing with an old id cannot hit a later listener.
    const int id = d->nextListener++;
    d->listeners.emplace(id, std::make_shared<Impl::Listeners>(Impl::Listeners{std::move(onChange), std::move(onGone)}));
    return id;
}

void TTable::removeListener(int id)
{
    d->listeners.erase(id);
}
