// Statements and transactions on a server connection, each sent in as few
// round trips as the protocol allows: a record waited for and its re-read
// together, BEGIN with the first statement, the unlock with the COMMIT.
#include "db/postgres.h"

#include "db/libpq.h"
#include "db/timeouts.h"
#include "db/wait.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

void PgConnection::execWaiting(const std::string &sql, const Wait &wait)
{
    ensureOpen();
    const std::string text = withPendingBegin(sql);
    const std::int64_t sentAt = nowMs();
    errno = 0;
    if (!libpq().PQsendQuery(m_conn, text.c_str()))
        raise(nullptr, errno, sentAt);
    // Each statement's result is taken as it comes: PQgetResult would block
    // (events not running) for one not come yet.
    PGresult *failure = nullptr;
    const auto take = [&](PGresult *result) {
        const ExecStatusType status = libpq().PQresultStatus(result);
        if (!failure && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            failure = result;
        else
            libpq().PQclear(result);
    };
    int socketErrno = 0;
    for (;;) {
        if (!libpq().PQisBusy(m_conn)) {
            PGresult *result = libpq().PQgetResult(m_conn);
            if (!result)
                break;
            take(result);
            continue;
        }
        pollfd fd{libpq().PQsocket(m_conn), POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(timeouts().waitSlice.count()));
        if (ready == 0) {
            wait.events();
            continue;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        errno = 0;
        if (!libpq().PQconsumeInput(m_conn)) {
            socketErrno = errno;
            // Broken: what is left comes at once, as the connection's failure.
            while (PGresult *result = libpq().PQgetResult(m_conn))
                take(result);
            break;
        }
    }
    if (!failure && alive())
        return;
    if (alive() && libpq().PQtransactionStatus(m_conn) == PQTRANS_INERROR)
        libpq().PQclear(libpq().PQexec(m_conn, "ROLLBACK"));
    raise(failure, socketErrno, sentAt);
}

void PgConnection::execWaiting(const std::vector<std::string> &statements, const Wait &wait, PgStatement *then)
{
    ensureOpen();
    const bool preparing = then && then->m_preparedIn != m_generation;
    if (!then || &then->m_db != this || !m_beginPending.empty() || (preparing && m_statementsStale)) {
        // The statement, if any, runs by itself at its step.
        std::string sql;
        for (const std::string &statement : statements)
            sql += (sql.empty() ? "" : "; ") + statement;
        execWaiting(sql, wait);
        return;
    }
    const bool once = preparing && then->m_ranIn != m_generation;
    then->m_ranIn = m_generation;
    std::vector<const char *> values(std::size_t(then->m_paramCount));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = then->m_bound[i] ? then->m_values[i].c_str() : nullptr;
    const std::int64_t sentAt = nowMs();
    int socketErrno = 0;
    bool thenFailed = false;
    PGresult *result = pipeline(statements, *then, preparing, once, values, socketErrno, &wait, thenFailed);
    const ExecStatusType status = libpq().PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        libpq().PQclear(then->m_result);
        then->m_result = result;
        then->m_row = -1; // its step() reads the first row
        return;
    }
    if (thenFailed && alive()) {
        // What came before it stands: the statement runs again, by itself,
        // at its step, and fails there as it does.
        libpq().PQclear(result);
        return;
    }
    if (alive() && libpq().PQtransactionStatus(m_conn) == PQTRANS_INERROR)
        libpq().PQclear(libpq().PQexec(m_conn, "ROLLBACK"));
    raise(result, socketErrno, sentAt);
}

pg_result *PgConnection::execute(PgStatement &st)
{
    ensureOpen();
    const bool inTransaction = !m_beginPending.empty() || libpq().PQtransactionStatus(m_conn) != PQTRANS_IDLE;
    for (bool again = false;; again = true) {
        std::int64_t sentAt = nowMs();
        errno = 0;
        const bool preparing = st.m_preparedIn != m_generation;
        // A statement's first run in a session goes unnamed, parsed and run
        // in one round trip: most of the start-up's run once on each
        // connection. One that runs again is prepared then.
        const bool once = preparing && st.m_ranIn != m_generation;
        st.m_ranIn = m_generation;
        if (preparing && !once && m_statementsStale) {
            command("DEALLOCATE ALL");
            m_statementsStale = false;
        }
        std::vector<const char *> values(std::size_t(st.m_paramCount));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = st.m_bound[i] ? st.m_values[i].c_str() : nullptr;
        PGresult *result = nullptr;
        int socketErrno = 0;
        // A statement prepared goes in one pipeline with its run too.
        if (!m_beginPending.empty() || (preparing && !once)) {
            sentAt = nowMs();
            bool statementFailed = false;
            result = pipeline(std::exchange(m_beginPending, {}), st, preparing, once, values, socketErrno, nullptr,
                              statementFailed);
        } else {
            sentAt = nowMs();
            errno = 0;
            result = once ? libpq().PQexecParams(m_conn, st.m_sql.c_str(), st.m_paramCount, nullptr, values.data(),
                                                 nullptr, nullptr, 0)
                          : libpq().PQexecPrepared(m_conn, st.m_name.c_str(), st.m_paramCount, values.data(), nullptr,
                                                   nullptr, 0);
            socketErrno = errno;
        }
        const ExecStatusType status = libpq().PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            const char *tuples = libpq().PQcmdTuples(result);
            m_changes = tuples && *tuples ? std::atoi(tuples) : 0;
            return result;
        }
        // "cached plan must not change result type": another program changed
        // a table (ALTER TABLE) so that a statement prepared before would
        // return other types. Every statement is prepared again; alone, this
        // one runs again, while a transaction it failed is to be tried again.
        const char *sqlstate = libpq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (preparing || again || !sqlstate || std::strcmp(sqlstate, "0A000") != 0)
            raise(result, socketErrno, sentAt);
        m_statementsStale = true;
        for (auto &[sql, cached] : m_cache)
            cached->m_preparedIn = -1;
        libpq().PQclear(result);
        if (inTransaction)
            throw DbError(DbError::Kind::Busy, "the tables' definition changed on the server meanwhile; try again");
    }
}

std::int64_t PgConnection::lastInsertRowId()
{
    StatementScope st(cached("SELECT lastval()"));
    return st->step() ? st->columnInt64(0) : 0;
}

void PgConnection::begin(TransactionMode)
{
    ensureOpen();
    m_beginPending = {"BEGIN"};
    // It ends with the transaction.
    if (m_busyWait && *m_busyWait != timeouts().serverLock)
        m_beginPending.push_back("SET LOCAL lock_timeout = " +
                                 std::to_string(std::max<long long>(1, m_busyWait->count())));
}

pg_result *PgConnection::pipeline(const std::vector<std::string> &leading, PgStatement &st, bool preparing,
                                  bool once, const std::vector<const char *> &values, int &socketErrno,
                                  const Wait *wait, bool &statementFailed)
{
    // The server runs each in turn and, after a failure, skips the rest
    // (PGRES_PIPELINE_ABORTED) up to the sync.
    statementFailed = false;
    errno = 0;
    bool sent = libpq().PQenterPipelineMode(m_conn) == 1;
    int queries = 0;
    for (const std::string &statement : leading) {
        sent = sent && libpq().PQsendQueryParams(m_conn, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        ++queries;
    }
    const bool prepare = preparing && !once;
    if (prepare) {
        sent = sent && libpq().PQsendPrepare(m_conn, st.m_name.c_str(), st.m_sql.c_str(), 0, nullptr);
        ++queries;
    }
    sent = sent && (once ? libpq().PQsendQueryParams(m_conn, st.m_sql.c_str(), st.m_paramCount, nullptr,
                                                     values.data(), nullptr, nullptr, 0)
                         : libpq().PQsendQueryPrepared(m_conn, st.m_name.c_str(), st.m_paramCount, values.data(),
                                                       nullptr, nullptr, 0));
    ++queries;
    sent = sent && libpq().PQpipelineSync(m_conn);
    socketErrno = errno;
    // Each query's result and a null, then the sync's; two nulls in a row
    // only from a connection that broke.
    PGresult *failure = nullptr, *last = nullptr;
    int query = 0;
    bool afterNull = false;
    while (sent) {
        if (wait && libpq().PQisBusy(m_conn)) {
            // PQgetResult would block, events not running.
            pollfd fd{libpq().PQsocket(m_conn), POLLIN, 0};
            const int ready = ::poll(&fd, 1, int(timeouts().waitSlice.count()));
            if (ready == 0)
                wait->events();
            else if (ready > 0 || errno != EINTR) {
                errno = 0;
                if (!libpq().PQconsumeInput(m_conn)) {
                    socketErrno = errno;
                    wait = nullptr; // broken: what is left comes at once
                }
            }
            continue;
        }
        PGresult *result = libpq().PQgetResult(m_conn);
        if (!result) {
            if (afterNull)
                break;
            afterNull = true;
            ++query;
            continue;
        }
        afterNull = false;
        const ExecStatusType status = libpq().PQresultStatus(result);
        if (status == PGRES_PIPELINE_SYNC) {
            libpq().PQclear(result);
            break;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (prepare && query == queries - 2)
                st.m_preparedIn = m_generation;
            if (query == queries - 1 && !last) {
                last = result;
                continue;
            }
        } else if (!failure && status != PGRES_PIPELINE_ABORTED) {
            if (!socketErrno)
                socketErrno = errno;
            failure = result;
            statementFailed = query == queries - 1;
            continue;
        }
        libpq().PQclear(result);
    }
    if (libpq().PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF)
        libpq().PQexitPipelineMode(m_conn);
    if (failure || !last) {
        libpq().PQclear(last);
        return failure; // null: the connection's failure
    }
    return last;
}

namespace {
// Every commit this process sends, through any connection: its own
// transaction is never among those a snapshot shows running.
std::atomic<std::int64_t> commitsSent{0};

} // namespace

std::pair<std::int64_t, std::int64_t> PgConnection::commitStamp()
{
    const std::int64_t sent = commitsSent.load();
    StatementScope st(cached(serverVersion() >= 130000 ? "SELECT pg_catalog.pg_current_snapshot()::text"
                                                       : "SELECT pg_catalog.txid_current_snapshot()::text"));
    return {st->step() ? textHash(st->columnText(0)) : 0, sent};
}

void PgConnection::afterCommit(std::string sql, std::function<void()> done)
{
    m_afterCommit = AfterCommit{std::move(sql), std::move(done)};
}

void PgConnection::commit()
{
    const std::optional<AfterCommit> after = std::exchange(m_afterCommit, std::nullopt);
    if (!m_beginPending.empty()) {
        // Nothing was sent: nothing to commit.
        m_beginPending.clear();
        if (after) {
            command(after->sql);
            after->done();
        }
        return;
    }
    // Counted before it is sent: a commit whose answer is lost may have been made.
    ++commitsSent;
    // A transaction that failed ends in a rollback, which COMMIT would report as done.
    if (libpq().PQtransactionStatus(m_conn) == PQTRANS_INERROR) {
        rollback();
        throw DbError(DbError::Kind::Other, "the transaction failed and was rolled back");
    }
    // One query: the server runs what follows COMMIT only once COMMIT is
    // through, and none of it when COMMIT fails.
    const std::string sql = after ? "COMMIT; " + after->sql : "COMMIT";
    const std::int64_t sentAt = nowMs();
    errno = 0;
    if (!libpq().PQsendQuery(m_conn, sql.c_str()))
        raise(nullptr, errno, sentAt);
    PGresult *result = libpq().PQgetResult(m_conn);
    const int socketErrno = errno;
    bool ran = false;
    while (PGresult *then = libpq().PQgetResult(m_conn)) {
        ran = libpq().PQresultStatus(then) == PGRES_TUPLES_OK || libpq().PQresultStatus(then) == PGRES_COMMAND_OK;
        libpq().PQclear(then);
    }
    if (libpq().PQresultStatus(result) != PGRES_COMMAND_OK)
        raise(result, socketErrno, sentAt);
    const bool committed = std::strcmp(libpq().PQcmdStatus(result), "COMMIT") == 0;
    libpq().PQclear(result);
    if (ran && after)
        after->done();
    if (!committed)
        throw DbError(DbError::Kind::Other, "the transaction failed and was rolled back");
}

void PgConnection::rollback() noexcept
{
    m_afterCommit.reset();
    m_beginPending.clear();
    if (!alive() || libpq().PQtransactionStatus(m_conn) == PQTRANS_IDLE)
        return;
    m_columnsFound.clear();
    libpq().PQclear(libpq().PQexec(m_conn, "ROLLBACK"));
}
