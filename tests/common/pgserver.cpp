#include "common/pgserver.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

bool executable(const fs::path &p) { return ::access(p.c_str(), X_OK) == 0; }

// The folder holding postgres and initdb: STAVKOMIR_PG_BINDIR, else Debian's
// newest /usr/lib/postgresql/N/bin, else wherever PATH finds postgres.
std::string findBindir()
{
    // Both programs must sit in the same folder, because initCluster() and launch() build their
    // paths from the one m_bindir.
    const auto complete = [](const fs::path &dir) {
        return executable(dir / "postgres") && executable(dir / "initdb");
    };
    // A variable that is set but names an incomplete folder gives "" at once, with no fallback to
    // the other places, so a mistyped override shows up as unavailable rather than running another
    // installation.
    if (const char *env = std::getenv("STAVKOMIR_PG_BINDIR"); env && *env)
        return complete(env) ? env : "";
    // With the error code passed, a machine without this folder yields an empty loop instead of an
    // exception.
    std::error_code ec;
    int best = -1;
    std::string found;
    for (const auto &entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string name = entry.path().filename().string();
        // Compared as numbers, since as text "9" would sort after "15". A name without leading
        // digits counts as 0, which still beats the initial -1 but loses to any real version.
        const int version = std::atoi(name.c_str());
        if (version > best && complete(entry.path() / "bin")) {
            best = version;
            found = (entry.path() / "bin").string();
        }
    }
    if (!found.empty())
        return found;
    if (const char *path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && complete(dir))
                return dir;
    }
    return "";
}

// A value for a libpq keyword string, quoted.
std::string quoted(const std::string &value)
{
    std::string out = "'";
    for (char c : value) {
        // libpq reads a backslash inside quotes as an escape, so both characters get one: the
        // value it's becomes 'it\'s'.
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// An SQL identifier, quoted.
std::string ident(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        // SQL doubles a quote inside an identifier, so a"b becomes "a""b". Quoting also preserves
        // upper case, which the server would otherwise fold.
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Runs argv in a child as uid/gid (when we are root), output to logFile;
// `beforeExec` runs in the child last. Returns the child's pid.
template <class F>
pid_t spawn(const std::vector<std::string> &argv, const std::string &logFile, uid_t uid, gid_t gid,
            F beforeExec)
{
    // Built before the fork, so the child need not allocate memory for it. The pointers refer to
    // the strings in argv, and the closing null is what execv needs to find the end.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork so that beforeExec can compare it with getppid() and notice a parent
    // that has already died.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw PgServerError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Opened before the change of user, so the log can be created with the caller's rights;
        // the open descriptor stays usable afterwards. The dup2 copies on 0, 1 and 2 do not
        // inherit close-on-exec, so they survive execv while the originals close.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(126);
        // Apart from the test's process group, so a signal meant for the
        // test (a terminal's Ctrl+C) reaches the server only through the
        // parent-death signal, which shuts it down cleanly.
        ::setpgid(0, 0);
        // Groups go first and the user last, because after setuid the child no longer has the
        // right to change its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        // Has to follow the change of user: Linux clears a parent-death signal when the
        // credentials change, so one set earlier would be lost.
        beforeExec(parent);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for pid until the deadline; true when it exited (status in *status).
bool waitUntil(pid_t pid, Clock::time_point deadline, int *status)
{
    // The child is checked before the clock, so one that has already exited is reported even when
    // the deadline has passed. ECHILD means there is nothing left to wait for; *status is then
    // untouched, which is why callers set it to 0 first.
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Owns one libpq connection for the length of a scope; an object that exists was connected
// successfully.
struct Connection {
    PGconn *conn;
    explicit Connection(const std::string &conninfo) : conn(PQconnectdb(conninfo.c_str()))
    {
        if (PQstatus(conn) != CONNECTION_OK) {
            // The message is copied before PQfinish frees the memory it lives in. PQfinish is
            // needed here because the destructor does not run when the constructor throws.
            const std::string why = PQerrorMessage(conn);
            PQfinish(conn);
            throw PgServerError("cannot connect (" + conninfo + "): " + why);
        }
    }
    ~Connection() { PQfinish(conn); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

// Shortens SQL for error messages. Without a newline, find gives npos and substr returns the whole
// text.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

} // namespace

PgServer::PgServer() : PgServer(Options{}) {}

// Missing programs or a missing user end in an object with a reason and no server; failures after
// that point throw PgServerError instead.
PgServer::PgServer(Options options) : m_options(std::move(options))
{
    m_bindir = findBindir();
    if (m_bindir.empty()) {
        m_reason = "PostgreSQL's server programs (postgres, initdb) are not installed "
                   "(Debian: apt-get install postgresql)";
        return;
    }
    if (::geteuid() == 0) {
        // initdb and postgres refuse root: the cluster belongs to nobody.
        const passwd *pw = ::getpwnam("nobody");
        if (!pw) {
            m_reason = "running as root and there is no user \"nobody\" to run the server as";
            return;
        }
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
    }
    try {
        initCluster();
        start();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child and the folder must be
        // cleared away here.
        cleanUp();
        throw;
    }
}

PgServer::~PgServer() { cleanUp(); }

int PgServer::keepaliveBoundMs() const
{
    // With the default options this is 1000 * (1 + 1 * 3) = 4000 ms.
    return 1000 * (m_options.keepaliveIdleS + m_options.keepaliveIntervalS * m_options.keepaliveCount);
}

// Leaves a complete cluster on disk but no server running. Settings are appended only after initdb
// has succeeded, since initdb creates the files they go into.
void PgServer::initCluster()
{
    // Under /tmp when root: nobody must reach the folder, and a TMPDIR
    // inside root's home would keep it out. The sweep script looks in both.
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = (::geteuid() != 0 && tmp && *tmp) ? tmp : "/tmp";
    std::string folder = base + "/stavkomir-pg-XXXXXX";
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
    // other ordinary users cannot reach the socket inside.
    if (!::mkdtemp(folder.data()))
        throw PgServerError("mkdtemp in " + base + ": " + std::strerror(errno));
    m_folder = folder;
    {
        // Whose cluster this is, for the sweep after a crash.
        std::ofstream owner(m_folder + "/owner.pid");
        owner << ::getpid() << '\n';
    }
    // A socket path is at most 107 bytes: ".s.PGSQL.NNNNN" must fit after the folder.
    if (m_folder.size() > 80)
        throw PgServerError("the folder " + m_folder + " is too long a path for a socket");
    if (::geteuid() == 0 && ::chown(m_folder.c_str(), m_uid, m_gid) != 0)
        throw PgServerError("chown " + m_folder + ": " + std::strerror(errno));

    const std::string data = m_folder + "/data";
    const pid_t pid = spawn({m_bindir + "/initdb", "-D", data, "-U", kSuperuser, "--auth=trust", "--no-sync",
                             "--no-instructions", "--encoding=UTF8", "--locale=C"},
                            m_folder + "/initdb.log", m_uid, m_gid, [](pid_t) {});
    int status = 0;
    if (!waitUntil(pid, Clock::now() + std::chrono::seconds(m_options.startTimeoutS), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        throw PgServerError("initdb did not finish in " + std::to_string(m_options.startTimeoutS) + " s");
    }
    // WIFEXITED is false for a child ended by a signal, so that counts as a failure as well as a
    // nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(m_folder + "/initdb.log");
        std::stringstream text;
        text << log.rdbuf();
        throw PgServerError("initdb failed: " + text.str());
    }

    // Appended because the last setting of a name wins in postgresql.conf: these lines override
    // what initdb wrote, and the caller's own settings, written after them, override these.
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    std::string listen;
    for (const std::string &a : m_options.tcpAddresses)
        listen += (listen.empty() ? "" : ",") + a;
    conf << "\n# the test fixture's settings\n"
         << "listen_addresses = '" << listen << "'\n"
         << "unix_socket_directories = '" << m_folder << "'\n"
         << "unix_socket_permissions = 0700\n"
         << "tcp_keepalives_idle = " << m_options.keepaliveIdleS << '\n'
         << "tcp_keepalives_interval = " << m_options.keepaliveIntervalS << '\n'
         << "tcp_keepalives_count = " << m_options.keepaliveCount << '\n'
         << "tcp_user_timeout = " << m_options.userTimeoutMs << '\n'
         << "client_connection_check_interval = " << m_options.connectionCheckMs << '\n'
         << "fsync = " << (m_options.durable ? "on" : "off") << '\n'
         << "full_page_writes = " << (m_options.durable ? "on" : "off") << '\n'
         // Many test programs run clusters at once: keep each small.
         << "shared_buffers = 16MB\n"
         << "max_connections = 60\n"
         << "huge_pages = off\n"
         << "log_min_messages = warning\n";
    for (const std::string &s : m_options.settings)
        conf << s << '\n';
    // Trust on the socket (initdb wrote that) and from the subnets of the
    // addresses we listen on, which a test made for itself.
    std::ofstream hba(data + "/pg_hba.conf", std::ios::app);
    hba << "host all all samenet trust\n";
    if (!conf || !hba)
        throw PgServerError("cannot write the cluster's settings in " + data);
}

int PgServer::pickPort() const
{
    if (m_options.tcpAddresses.empty()) {
        // The socket's folder is ours alone, so any number is free in it.
        std::random_device rd;
        // Gives 20000 to 59999. The number still matters without TCP, as it is part of the
        // socket's file name.
        return 20000 + int(rd() % 40000);
    }
    // A port the kernel gives free on the first address, checked on the others.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = 0;
        bool ok = true;
        // Sockets stay bound until every address has been tried, so the port remains reserved on
        // the earlier ones meanwhile. They are closed before returning, so another program can
        // still take the port before the server binds it; start() retries for that case.
        std::vector<int> held;
        for (const std::string &address : m_options.tcpAddresses) {
            sockaddr_storage ss{};
            socklen_t len = 0;
            // Only an IPv6 literal contains a colon, so this is enough to choose the address
            // family.
            const bool v6 = address.find(':') != std::string::npos;
            if (v6) {
                auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
                a->sin6_family = AF_INET6;
                a->sin6_port = htons(std::uint16_t(port));
                ok = ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1;
                len = sizeof *a;
            } else {
                auto *a = reinterpret_cast<sockaddr_in *>(&ss);
                a->sin_family = AF_INET;
                a->sin_port = htons(std::uint16_t(port));
                ok = ::inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
                len = sizeof *a;
            }
            if (!ok)
                throw PgServerError("not an IP address: " + address);
            const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
                if (fd >= 0)
                    ::close(fd);
                ok = false;
                break;
            }
            held.push_back(fd);
            // Binding the first address with port 0 lets the kernel choose; the number is read
            // back here and the remaining addresses must accept the same one. If one refuses, the
            // next attempt starts again from 0.
            if (port == 0) {
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
                port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
            }
        }
        for (int fd : held)
            ::close(fd);
        if (ok && port != 0)
            return port;
    }
    throw PgServerError("no free TCP port on the addresses asked for");
}

void PgServer::start()
{
    // A second call while the server runs does nothing, so two servers never compete for one data
    // folder.
    if (m_running)
        return;
    // The port stays the same across a restart, so conninfo strings stay valid;
    // another program may take a TCP port meanwhile, so a few tries, each
    // with a new port on the first start.
    const bool first = m_port == 0;
    // Attempts 0 to 4 allow at most five launches. Only a failure to bind is retried; any other
    // goes straight to the caller.
    for (int attempt = 0;; ++attempt) {
        if (first)
            m_port = pickPort();
        launch();
        try {
            waitReady();
            m_running = true;
            return;
        } catch (const PgServerError &) {
            const bool portTaken = logTail().find("could not bind") != std::string::npos ||
                                   logTail().find("could not create any TCP/IP sockets") != std::string::npos;
            // Needed before another launch because a timeout in waitReady() leaves the child
            // alive. When the child has already exited, m_pid is -1 and this signals nothing.
            stop();
            if (!portTaken || attempt >= 4)
                throw;
        }
    }
}

void PgServer::launch()
{
    const std::string data = m_folder + "/data";
    // The kernel ties the parent-death signal to the thread that forked, so the thread that starts
    // the server must live as long as the server is needed.
    m_pid = spawn({m_bindir + "/postgres", "-D", data, "-p", std::to_string(m_port)}, m_folder + "/server.log",
                  m_uid, m_gid, [](pid_t parent) {
                      // Our death shuts the server down (immediate shutdown:
                      // its children go, its shared memory is removed).
                      ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
                      // Covers a parent that died between the fork and the prctl call, for which
                      // no signal would come.
                      if (::getppid() != parent)
                          ::_exit(125);
                  });
}

void PgServer::waitReady()
{
    const auto deadline = Clock::now() + std::chrono::seconds(m_options.startTimeoutS);
    const std::string info = conninfo("postgres") + " connect_timeout=5";
    for (;;) {
        int status = 0;
        // An early exit is noticed here instead of waiting out the timeout. This call also reaps
        // the child, so m_pid is reset to keep stop() from signalling a number the system may
        // reuse.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw PgServerError("postgres exited at start: " + logTail());
        }
        if (PQping(info.c_str()) == PQPING_OK)
            return;
        if (Clock::now() >= deadline)
            throw PgServerError("postgres was not ready after " + std::to_string(m_options.startTimeoutS) +
                                " s: " + logTail());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PgServer::stop()
{
    m_running = false;
    // Makes repeated calls harmless, and keeps -1 away from kill, where it would mean every
    // process the caller may signal.
    if (m_pid <= 0)
        return;
    int status = 0;
    // Fast shutdown, then immediate, then the kill.
    for (const auto &[signal, seconds] : {std::pair{SIGINT, 60}, std::pair{SIGQUIT, 10}, std::pair{SIGKILL, 10}}) {
        ::kill(m_pid, signal);
        // Each stronger signal is sent only if the weaker one did not end the server in time, so a
        // stubborn server can hold this call for up to 80 seconds.
        if (waitUntil(m_pid, Clock::now() + std::chrono::seconds(seconds), &status))
            break;
    }
    m_pid = -1;
}

void PgServer::restart()
{
    stop();
    start();
}

void PgServer::crash()
{
    m_running = false;
    if (m_pid <= 0)
        return start();
    // The server's processes, as the kernel would end them all at once:
    // stopped first, so that none sees another go and says goodbye to its
    // client (a backend does when the postmaster dies), nor is a new one forked.
    ::kill(m_pid, SIGSTOP);
    std::vector<pid_t> children;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == m_pid) {
            children.push_back(pid_t(std::stoi(name)));
            ::kill(children.back(), SIGSTOP);
        }
    }
    ::kill(m_pid, SIGKILL);
    for (pid_t child : children)
        ::kill(child, SIGKILL);
    int status = 0;
    waitUntil(m_pid, Clock::now() + std::chrono::seconds(10), &status);
    m_pid = -1;
    // A new server will not start while the old one's shared memory is attached.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (pid_t child : children)
        while (::kill(child, 0) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    start();
}

void PgServer::cleanUp()
{
    // The server goes first, or it could still be writing into the folder while it is removed.
    stop();
    if (!m_folder.empty()) {
        std::error_code ec;
        // The error code form reports a failed removal without throwing, which matters because the
        // destructor runs this.
        fs::remove_all(m_folder, ec);
        m_folder.clear();
    }
}

std::string PgServer::logTail(std::size_t bytes) const
{
    std::ifstream log(m_folder + "/server.log");
    std::stringstream text;
    text << log.rdbuf();
    const std::string s = text.str();
    // With the default of 2000, a log of 5000 bytes is cut from offset 3000, possibly in the
    // middle of a line. A missing log gives an empty string.
    return s.size() > bytes ? s.substr(s.size() - bytes) : s;
}

std::string PgServer::conninfo(const std::string &database, const std::string &role) const
{
    // libpq treats a host that starts with a slash as the folder of a Unix socket.
    return "host=" + quoted(m_folder) + " port=" + std::to_string(m_port) + " dbname=" + quoted(database) +
           " user=" + quoted(role);
}

std::string PgServer::tcpConninfo(const std::string &address, const std::string &database,
                                  const std::string &role) const
{
    // hostaddr takes a numeric address and skips any name lookup.
    return "hostaddr=" + quoted(address) + " port=" + std::to_string(m_port) + " dbname=" + quoted(database) +
           " user=" + quoted(role);
}

void PgServer::createRole(const std::string &role, const std::string &options)
{
    // The role name is quoted but the options are inserted as they stand, since they are SQL
    // keywords.
    exec("CREATE ROLE " + ident(role) + " " + options);
}

void PgServer::createDatabase(const std::string &database, const std::string &owner)
{
    // Two separate calls, because several statements in one PQexec share a transaction and CREATE
    // DATABASE refuses to run inside one. The REVOKE then removes the right to connect that PUBLIC
    // gets by default.
    exec("CREATE DATABASE " + ident(database) + " OWNER " + ident(owner));
    exec("REVOKE ALL ON DATABASE " + ident(database) + " FROM PUBLIC");
}

void PgServer::createClub(const std::string &database, const std::string &owner, const std::string &game)
{
    // Both roles come first: the database needs its owner to exist, and the GRANT needs the game
    // role.
    createRole(owner, "LOGIN");
    createRole(game, "LOGIN");
    createDatabase(database, owner);
    exec("GRANT CONNECT ON DATABASE " + ident(database) + " TO " + ident(game));
    // PostgreSQL 15 already keeps PUBLIC from creating in schema public; say
    // it anyway, for a cluster whose template was changed.
    exec("REVOKE CREATE ON SCHEMA public FROM PUBLIC", database);
}

void PgServer::exec(const std::string &sql, const std::string &database, const std::string &role) const
{
    query(sql, database, role);
}

std::vector<std::vector<std::string>> PgServer::query(const std::string &sql, const std::string &database,
                                                      const std::string &role) const
{
    // A fresh connection for each call, so temporary tables, SET values and open transactions do
    // not carry over to the next one.
    Connection c(conninfo(database, role) + " connect_timeout=30");
    // PQexec returns only the last statement's result when the SQL holds several. Declared after
    // the connection, the result is cleared before the connection closes.
    std::unique_ptr<PGresult, void (*)(PGresult *)> result(PQexec(c.conn, sql.c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    // An empty SQL string has a status of its own and so throws too.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw PgServerError(firstLine(sql) + ": " + PQerrorMessage(c.conn));
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        std::vector<std::string> row;
        for (int f = 0; f < PQnfields(result.get()); ++f)
            row.emplace_back(PQgetvalue(result.get(), r, f));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string PgServer::value(const std::string &sql, const std::string &database, const std::string &role) const
{
    const auto rows = query(sql, database, role);
    // Zero rows, several rows or several columns all throw, so a caller never takes the first of
    // many values by mistake. A single NULL passes and comes back as "".
    if (rows.size() != 1 || rows[0].size() != 1)
        throw PgServerError(firstLine(sql) + ": " + std::to_string(rows.size()) + " rows, not one value");
    return rows[0][0];
}
