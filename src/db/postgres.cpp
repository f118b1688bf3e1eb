#include "db/postgres.h"

#include "core/text.h"
#include "db/libpq.h"
#include "db/timeouts.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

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
        // A run of line ends and tabs becomes one space, and none at the start: "a\n\tb\n" becomes
        // "a b" once the trailing space is cut.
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


// An SQLSTATE is five characters, the first two its class. With no SQLSTATE, as when the
// connection broke, the answer is Other, and raise() then finds the loss by asking alive().
DbError::Kind kindOf(const char *sqlstate)
{
    const std::string code = sqlstate ? sqlstate : "";
    if (code == "23505")
        return DbError::Kind::Unique;
    if (code == "23502")
        return DbError::Kind::NotNull;
    // The rest of the integrity class; the two codes with a kind of their own must be tested
    // before it.
    if (code.rfind("23", 0) == 0)
        return DbError::Kind::Constraint;
    // 55P03 is also what a wait cut short by the lock_timeout set in afterConnect() reports.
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

} // namespace

std::int64_t PgConnection::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
    // Builds user@host:port/database for messages. Of the options read below only the user,
    // database, host and port are shown, so a password option never gets into the text.
    const LibPq *pq = nullptr;
    try {
        pq = &libpq();
    } catch (const DbError &) {
        // Nothing can read the string then; connecting will say why. One
        // that may hold a password is not shown.
        return mayHoldPassword(conninfo) ? "the server of the connection string" : escapedControls(conninfo);
    }
    // The defaults go in first, with whatever the environment sets, and the options of the string
    // then replace them. If the string cannot be parsed, the defaults alone describe the server.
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
    // libpq takes the user's name for a missing database: "host=db user=player", with nothing set
    // in the environment, is shown as player@db:5432/player.
    std::string database = value("dbname");
    if (database.empty())
        database = user;
    std::string host = value("host");
    if (host.empty())
        host = value("hostaddr");
    // Without a host libpq connects through a Unix socket; this is the folder Debian keeps it in.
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
    // The arrays hold bare pointers, so these strings must live until PQconnectdbParams has
    // returned.
    const std::string connectTimeout = std::to_string(t.connect.count()), idle = std::to_string(t.keepaliveIdle.count()),
                      interval = std::to_string(t.keepaliveInterval.count()), count = std::to_string(t.keepaliveCount),
                      userTimeout = std::to_string(t.userTimeout.count());
    // A parameter passed here would override the environment variable, so ours is left out when
    // the user has set one. The same goes for the encoding below.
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
    // The final 1 lets dbname carry a whole connection string or URI instead of just a database
    // name.
    m_conn = libpq().PQconnectdbParams(keys.data(), values.data(), 1);
    if (!m_conn)
        throw DbError(DbError::Kind::CantOpen, "cannot connect to the server " + m_where + ": out of memory");
    // A failed attempt still returns a connection object. It holds the reason, so the reason is
    // read before PQfinish frees it.
    if (libpq().PQstatus(m_conn) != CONNECTION_OK) {
        const std::string reason = connectFailure(startedAt);
        libpq().PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(DbError::Kind::CantOpen, "cannot connect to the server " + m_where + " (" + reason + ")");
    }
    // libpq keeps the address of m_goodbye, so this object must stay where it is while the
    // connection lives.
    libpq().PQsetNoticeProcessor(m_conn, onNotice, &m_goodbye);
    // The destructor does not run for a constructor that throws, so the connection is closed here.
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
    // 0 without a connection, so a test for a minimum version takes the path for older servers.
    return m_conn ? libpq().PQserverVersion(m_conn) : 0;
}

std::string PgConnection::connectFailure(std::int64_t startedAt) const
{
    // Half a second of slack is allowed: with a timeout of 10 s, a failure after 9.6 s is told as
    // no answer, one after 2 s in libpq's words.
    const std::int64_t waited = nowMs() - startedAt;
    // Given up by connect_timeout here, not refused there.
    if (waited >= std::chrono::milliseconds(timeouts().connect).count() - 500)
        return noAnswer(waited);
    return oneLine(libpq().PQerrorMessage(m_conn));
}

std::string PgConnection::noAnswer(std::int64_t waitedMs)
{
    // Rounded to the nearest second: 9600 ms gives 10 s, 1499 ms gives 1 s.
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
    // For callers without a socket error to report: with 0 the message is never replaced by
    // noAnswer().
    raise(result, 0, 0);
}

// Takes over the result, which may be null, and always throws. The texts are copied and the
// SQLSTATE judged before PQclear, because libpq's pointers end with the result.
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
    // A dead connection outranks the kind the SQLSTATE gave, so callers see ConnectionLost
    // whatever statement was running.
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

// A simple query: a BEGIN still pending goes first, in the same round trip.
std::string PgConnection::withPendingBegin(const std::string &sql)
{
    std::string text;
    for (const std::string &statement : std::exchange(m_beginPending, {}))
        text += statement + "; ";
    return text + sql;
}

void PgConnection::command(const std::string &sql)
{
    const std::string text = withPendingBegin(sql);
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

void PgConnection::exec(const std::string &sql)
{
    ensureOpen();
    command(sql);
}

PgStatement &PgConnection::cached(const std::string &sql)
{
    // The key is the SQL exactly as the caller wrote it. The same text returns the same object
    // with its result and position, so one text cannot be stepped through twice at a time. The
    // running number keeps the names distinct within a session.
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<PgStatement>(*this, sql, "s" + std::to_string(m_nextName++))).first;
    return *it->second;
}
