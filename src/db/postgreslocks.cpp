// Record locks on a server: session advisory locks on the cursor's connection.
#include "db/postgres.h"

#include "db/lock.h"
#include "db/timeouts.h"
#include "db/wait.h"

#include <cstdint>
#include <set>
#include <string>

namespace {

// Two int4 keys: the table's oid and the record's id folded into 32 bits
// (two records may then share a key: a false conflict, never a missed one).
std::int64_t tableKey(std::int64_t oid)
{
    return std::int32_t(std::uint32_t(oid));
}

std::int64_t recordKey(std::int64_t id)
{
    return std::int32_t(std::uint32_t(id) ^ std::uint32_t(std::uint64_t(id) >> 32));
}

class PgRecordLocks : public RecordLockSet {
public:
    PgRecordLocks(PgConnection &db, std::int64_t table)
        : m_db(db), m_table(table), m_space(db.where() + " table " + std::to_string(table))
    {
    }
    ~PgRecordLocks() override { close(); }

    Result tryLock(std::int64_t rowid) override { return take(rowid); }

    // In the server's queue for the lock (pg_advisory_lock), for as long as
    // the wait has left (lock_timeout). The server ends the session of a
    // holder silent for silentHolder (timeouts.h) while it holds the lock
    // (idle_session_timeout, from PostgreSQL 14 on), and inside a
    // transaction whatever it holds (afterConnect).
    Result waitLock(std::int64_t rowid, const Wait &wait, Statement *then) override
    {
        if (m_generation != m_db.generation())
            forgetAll();
        if (m_held.count(rowid))
            return Result::Locked;
        if (heldHere::holds(m_space, rowid))
            return Result::HeldHere;
        const bool selfEnding = m_db.serverVersion() >= 140000;
        std::string lock = "SELECT pg_advisory_lock(" + std::to_string(tableKey(m_table)) + ", " +
                           std::to_string(recordKey(rowid)) + ")";
        if (selfEnding)
            lock += ", set_config('idle_session_timeout', '" + std::to_string(timeouts().silentHolder.count()) +
                    "', false)";
        try {
            // The caller's next statement (the record's re-read) in the same
            // round trip: the record is held one round trip less.
            const std::string timeout = "SET LOCAL lock_timeout = " + std::to_string(wait.left().count());
            m_db.execWaiting({"BEGIN", timeout, lock, "COMMIT"}, wait, dynamic_cast<PgStatement *>(then));
        } catch (const DbError &e) {
            if (e.kind() != DbError::Kind::Busy)
                throw;
            m_generation = m_db.generation();
            return heldHere::holds(m_space, rowid) ? Result::HeldHere : Result::HeldByOther;
        }
        m_generation = m_db.generation();
        m_held.insert(rowid);
        if (selfEnding)
            m_selfEnding.insert(rowid);
        heldHere::add(m_space, rowid);
        return Result::Locked;
    }

    void unlock(std::int64_t rowid) noexcept override
    {
        if (!m_held.count(rowid))
            return;
        release(rowid);
        dropHeld(rowid);
    }

    // The unlock then costs no round trip of its own: the desktops queued
    // for the record wait one less.
    void unlockAtCommit(std::int64_t rowid) override
    {
        if (!holds(rowid))
            return;
        m_db.afterCommit("SELECT " + unlockCall(rowid), [this, rowid] { dropHeld(rowid); });
    }

    bool holds(std::int64_t rowid) const override
    {
        return m_generation == m_db.generation() && m_held.count(rowid) != 0;
    }

    void close() noexcept override
    {
        while (!m_held.empty())
            unlock(*m_held.begin());
    }

private:
    Result take(std::int64_t rowid)
    {
        if (m_generation != m_db.generation())
            forgetAll(); // a new connection holds none of the old one's locks
        if (m_held.count(rowid))
            return Result::Locked;
        bool locked = false;
        {
            StatementScope st(m_db.cached("SELECT pg_try_advisory_lock(?1, ?2)"));
            st->bindInt64(1, tableKey(m_table));
            st->bindInt64(2, recordKey(rowid));
            locked = st->step() && st->columnInt64(0) == 1;
        }
        m_generation = m_db.generation();
        if (locked) {
            m_held.insert(rowid);
            heldHere::add(m_space, rowid);
            return Result::Locked;
        }
        return heldHere::holds(m_space, rowid) ? Result::HeldHere : Result::HeldByOther;
    }

    // Only on the connection that took the lock: connecting again for an
    // unlock would be pointless, the server dropped the lock with the old one.
    void release(std::int64_t rowid) noexcept
    {
        if (m_generation != m_db.generation() || !m_db.alive())
            return;
        try {
            m_db.exec("SELECT " + unlockCall(rowid));
        } catch (...) {
            // The connection is going; the server drops the lock with it.
        }
    }

    // The keys are numbers made here.
    std::string unlockCall(std::int64_t rowid) const
    {
        std::string sql =
            "pg_advisory_unlock(" + std::to_string(tableKey(m_table)) + ", " + std::to_string(recordKey(rowid)) + ")";
        // The last self-ending lock gone, an idle session is left alone again.
        if (m_selfEnding.count(rowid) && m_selfEnding.size() == 1)
            sql += ", set_config('idle_session_timeout', '0', false)";
        return sql;
    }

    void dropHeld(std::int64_t rowid) noexcept
    {
        m_held.erase(rowid);
        m_selfEnding.erase(rowid);
        forget(rowid);
    }

    void forget(std::int64_t rowid) noexcept { heldHere::remove(m_space, rowid); }

    void forgetAll() noexcept
    {
        for (std::int64_t rowid : m_held)
            forget(rowid);
        m_held.clear();
        m_selfEnding.clear();
    }

    PgConnection &m_db;
    std::int64_t m_table;
    std::string m_space; // the server and the table
    long m_generation = -1;
    std::set<std::int64_t> m_held;
    std::set<std::int64_t> m_selfEnding; // of m_held
};

} // namespace

std::unique_ptr<RecordLockSet> PgConnection::recordLocks(const TableInfo &table)
{
    return std::make_unique<PgRecordLocks>(*this, table.key);
}
