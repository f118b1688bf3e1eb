#include "db/postgres.h"

#include "core/text.h"
#include "db/libpq.h"
#include "db/timeouts.h"
#include "db/wait.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// libpq's messages end with a newline and may run over several lines.
std::string oneLine(const char *message)
{
    std::string out;
    for (const char *p = message ? message : ""; *p; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\t' || c == '\r') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // The server's severity says nothing the message does not.
    for (const char *severity : {"FATAL:  ", "ERROR:  "})
        for (std::size_t at; (at = out.find(severity)) != std::string::npos;)
            out.erase(at, std::strlen(severity));
    return out;
}


DbError::Kind kindOf(const char *sqlstate)
{
    const std::string code = sqlstate ? sqlstate : "";
    if (code == "23505")
        return DbError::Kind::Unique;
    if (code == "23502")
        return DbError::Kind::NotNull;
    if (code.rfind("23", 0) == 0)
        return DbError::Kind::Constraint;
    if (code == "55P03" || code == "40001" || code == "40P01" || code == "55006")
        return DbError::Kind::Busy;
    if (code == "42501" || code == "25006")
        return DbError::Kind::ReadOnly;
    if (code == "53100")
        return DbError::Kind::Full;
    if (code == "58030")
        return DbError::Kind::IoError;
    if (code == "XX001" || code == "XX002")
        return DbError::Kind::Corrupt;
    if (code.rfind("08", 0) == 0 || code == "57P01" || code == "57P02" || code == "57P03")
        return DbError::Kind::ConnectionLost;
    return DbError::Kind::Other;
}

// Notices are not shown; a FATAL one that comes to an idle session is the
// server's goodbye (a restart, pg_terminate_backend, an idle timeout).
void onNotice(void *goodbye, const char *message)
{
    if (message && std::strncmp(message, "FATAL:", 6) == 0)
        *static_cast<bool *>(goodbye) = true;
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::int64_t textHash(const std::string &text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::int64_t(hash);
}

// --- the connection -----------------------------------------------------

std::string describeServer(const std::string &conninfo)
{
    const LibPq *pq = nullptr;
    try {
        pq = &libpq();
    } catch (const DbError &) {
        // Nothing can read the string then; connecting will say why. One
        // that may hold a password is not shown.
        return mayHoldPassword(conninfo) ? "the server of the connection string" : escapedControls(conninfo);
    }
    std::map<std::string, std::string> values;
    if (PQconninfoOption *defaults = pq->PQconndefaults()) {
        for (PQconninfoOption *o = defaults; o->keyword; ++o)
            if (o->val && *o->val)
                values[o->keyword] = o->val;
        pq->PQconninfoFree(defaults);
    }
    char *error = nullptr;
    if (PQconninfoOption *given = pq->PQconninfoParse(conninfo.c_str(), &error)) {
        for (PQconninfoOption *o = given; o->keyword; ++o)
            if (o->val && *o->val)
                values[o->keyword] = o->val;
        pq->PQconninfoFree(given);
    }
    pq->PQfreemem(error);
    auto value = [&](const char *key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    std::string user = value("user");
    if (user.empty())
        if (const passwd *pw = ::getpwuid(::geteuid()))
            user = pw->pw_name;
    std::string database = value("dbname");
    if (database.empty())
        database = user;
    std::string host = value("host");
    if (host.empty())
        host = value("hostaddr");
    if (host.empty())
        host = "/var/run/postgresql";
    std::string port = value("port");
    if (port.empty())
        port = "5432";
    return escapedControls(user + "@" + host + ":" + port + "/" + database);
}

std::string connectionStringProblem(const std::string &conninfo)
{
    if (trimmed(conninfo).empty())
        return "needs a connection string: a libpq URI such as postgresql://club-pc/club, or keywords such "
               "as \"host=club-pc dbname=club\"";
    const std::string pgpass = "put it in ~/.pgpass (or PGPASSWORD), where libpq finds it";
    const LibPq *pq = nullptr;
    try {
        pq = &libpq();
    } catch (const DbError &) {
        // Nothing can read it; the game says why when it connects.
        if (mayHoldPassword(conninfo))
            return "may hold a password, which is never given here: " + pgpass;
        return {};
    }
    char *error = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption *)> options(
        pq->PQconninfoParse(conninfo.c_str(), &error), pq->PQconninfoFree);
    if (!options) {
        std::string why = error ? trimmed(error) : "not a connection string";
        pq->PQfreemem(error);
        // libpq's reason may quote any part of the string.
        if (mayHoldPassword(conninfo))
            return "is not a connection string libpq can read, and is not shown: it may hold a password, which is "
                   "never given here; " + pgpass;
        return "\"" + conninfo + "\": " + why;
    }
    for (const PQconninfoOption *o = options.get(); o->keyword; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            return "must not hold a password; " + pgpass;
    }
    return {};
}

PgConnection::PgConnection(const std::string &conninfo) : m_where(describeServer(conninfo))
{
    // Ours first: what the connection string sets overrides them.
    std::vector<const char *> keys, values;
    auto set = [&](const char *key, const char *value) {
        keys.push_back(key);
        values.push_back(value);
    };
    const Timeouts &t = timeouts();
    const std::string connectTimeout = std::to_string(t.connect.count()), idle = std::to_string(t.keepaliveIdle.count()),
                      interval = std::to_string(t.keepaliveInterval.count()), count = std::to_string(t.keepaliveCount),
                      userTimeout = std::to_string(t.userTimeout.count());
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        set("connect_timeout", connectTimeout.c_str());
    set("keepalives", "1");
    set("keepalives_idle", idle.c_str());
    set("keepalives_interval", interval.c_str());
    set("keepalives_count", count.c_str());
    set("tcp_user_timeout", userTimeout.c_str());
    if (!std::getenv("PGCLIENTENCODING"))
        set("client_encoding", "UTF8");
    set("fallback_application_name", "stavkomir");
    set("dbname", conninfo.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    const std::int64_t startedAt = nowMs();
    m_conn = libpq().PQconnectdbParams(keys.data(), values.data(), 1);
    if (!m_conn)
        throw DbError(DbError::Kind::CantOpen, "cannot connect to the server " + m_where + ": out of memory");
    if (libpq().PQstatus(m_conn) != CONNECTION_OK) {
        const std::string reason = connectFailure(startedAt);
        libpq().PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(DbError::Kind::CantOpen, "cannot connect to the server " + m_where + " (" + reason + ")");
    }
    libpq().PQsetNoticeProcessor(m_conn, onNotice, &m_goodbye);
    try {
        afterConnect();
    } catch (...) {
        libpq().PQfinish(m_conn);
        m_conn = nullptr;
        throw;
    }
}

PgConnection::~PgConnection()
{
    m_cache.clear();
    libpq().PQfinish(m_conn);
}

void PgConnection::afterConnect()
{
    m_goodbye = false;
    // Waits for a lock as long as a file's busy timeout does. A transaction
    // left open by a desktop gone silent ends by itself. The session says it
    // is the game's, so the server can count other programs' writes apart.
    command("SET lock_timeout = " + std::to_string(timeouts().serverLock.count()) +
            "; SET idle_in_transaction_session_timeout = " + std::to_string(timeouts().silentHolder.count()) +
            "; SET stavkomir.writer = 'game'");
}

int PgConnection::serverVersion() const
{
    return m_conn ? libpq().PQserverVersion(m_conn) : 0;
}

std::string PgConnection::connectFailure(std::int64_t startedAt) const
{
    const std::int64_t waited = nowMs() - startedAt;
    // Given up by connect_timeout here, not refused there.
    if (waited >= std::chrono::milliseconds(timeouts().connect).count() - 500)
        return noAnswer(waited);
    return oneLine(libpq().PQerrorMessage(m_conn));
}

std::string PgConnection::noAnswer(std::int64_t waitedMs)
{
    return "no answer from the server for " + std::to_string((waitedMs + 500) / 1000) + " s";
}

bool PgConnection::reusable()
{
    if (!alive() || !m_beginPending.empty() || libpq().PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        return false;
    // An idle session is sent nothing unasked; anything there (the server's
    // notice that it is shutting the session down, an EOF) rules it out.
    pollfd fd{libpq().PQsocket(m_conn), POLLIN, 0};
    return fd.fd >= 0 && ::poll(&fd, 1, 0) == 0 && !m_goodbye;
}

bool PgConnection::alive() const
{
    return m_conn && libpq().PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::closedByServer()
{
    if (!alive() || !m_beginPending.empty() || libpq().PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        return !alive();
    // Idle, the session is sent nothing unasked: what is there is the
    // server's goodbye and its end of the stream, or the kernel's error once
    // the keepalives went unanswered.
    pollfd fd{libpq().PQsocket(m_conn), POLLIN, 0};
    if (fd.fd < 0 || ::poll(&fd, 1, 0) == 0)
        return m_goodbye;
    // Reading it is not enough: the goodbye reaches the notice processor
    // only once libpq parses what it read.
    libpq().PQconsumeInput(m_conn);
    libpq().PQisBusy(m_conn);
    return !alive() || m_goodbye;
}

void PgConnection::ensureOpen()
{
    if (!closedByServer())
        return;
    const std::int64_t startedAt = nowMs();
    libpq().PQreset(m_conn);
    ++m_generation; // prepared statements and session locks went with the old one
    if (libpq().PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF) // a pipeline the old one broke in
        libpq().PQexitPipelineMode(m_conn);
    if (libpq().PQstatus(m_conn) != CONNECTION_OK)
        throw DbError(DbError::Kind::ConnectionLost,
                      "Cannot connect to the server " + m_where + " again (" + connectFailure(startedAt) + ")");
    libpq().PQsetNoticeProcessor(m_conn, onNotice, &m_goodbye);
    afterConnect();
}

void PgConnection::raise(pg_result *result)
{
    raise(result, 0, 0);
}

void PgConnection::raise(pg_result *result, int socketErrno, std::int64_t sentAt)
{
    const char *sqlstate = result ? libpq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary = result ? libpq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // libpq's own message may add its guesses on further lines ("This probably means...").
    const std::string connection = libpq().PQerrorMessage(m_conn);
    std::string message = oneLine(primary ? primary : connection.substr(0, connection.find('\n')).c_str());
    const char *column = result ? libpq().PQresultErrorField(result, PG_DIAG_COLUMN_NAME) : nullptr;
    std::string field = column ? column : "";
    DbError::Kind kind = kindOf(sqlstate);
    libpq().PQclear(result);
    if (!alive() || kind == DbError::Kind::ConnectionLost) {
        // This desktop's keepalive or tcp_user_timeout gave up, not the
        // server: libpq would word it as the server's doing.
        if (!sqlstate && socketErrno == ETIMEDOUT)
            message = noAnswer(nowMs() - sentAt);
        if (message.empty())
            message = "the connection was closed";
        throw DbError(DbError::Kind::ConnectionLost, "Lost the connection to the server " + m_where + " (" +
                                                         message + "); the next action connects again");
    }
    throw DbError(kind, message, field);
}

void PgConnection::command(const std::string &sql)
{
    std::string text;
    for (const std::string &statement : std::exchange(m_beginPending, {}))
        text += statement + "; ";
    text += sql;
    const std::int64_t sentAt = nowMs();
    errno = 0;
    PGresult *result = libpq().PQexec(m_conn, text.c_str());
    const int socketErrno = errno;
    const ExecStatusType status = libpq().PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        raise(result, socketErrno, sentAt);
    const char *tuples = libpq().PQcmdTuples(result);
    m_changes = tuples && *tuples ? std::atoi(tuples) : 0;
    libpq().PQclear(result);
}

void PgConnection::execWaiting(const std::string &sql, const Wait &wait)
{
    ensureOpen();
    std::string text;
    for (const std::string &statement : std::exchange(m_beginPending, {}))
        text += statement + "; ";
    text += sql;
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

void PgConnection::exec(const std::string &sql)
{
    ensureOpen();
    command(sql);
}

PgStatement &PgConnection::cached(const std::string &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<PgStatement>(*this, sql, "s" + std::to_string(m_nextName++))).first;
    return *it->second;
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
