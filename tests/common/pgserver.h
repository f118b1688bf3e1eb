#pragma once
// A throwaway PostgreSQL cluster for one test program or benchmark: initdb
// into a fresh folder under ${TMPDIR:-/tmp} named stavkomir-pg-*, the server
// as a child process (as the user "nobody" when we are root, since postgres
// refuses root), its socket in that folder, TCP only on the addresses asked
// for, on a port that is free. The destructor stops it and removes the
// folder; when this process dies first, the server gets SIGQUIT from the
// kernel (parent-death signal) and tests/common/pgserver-sweep.sh removes
// what is left. Roles: the bootstrap superuser kSuperuser, and whatever
// createRole() makes. Authentication is "trust": the socket's folder is
// private and the TCP addresses are ones a test made for itself.
//
//   PgServer pg;
//   if (!pg.available()) QSKIP(pg.reason().c_str());
//   pg.createRole("owner", "LOGIN"); pg.createDatabase("club", "owner");
//   pg.exec("CREATE TABLE t (x int)", "club", "owner");
//   TTable t("Table1", DatabaseLocation::server(pg.conninfo("club", "game")), ...);
//
// Failures of the fixture itself throw PgServerError; a test that cannot go
// on without the server lets it end the test (QVERIFY_THROWS_NO_EXCEPTION or
// a try around the setup).

#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

struct PgServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PgServer {
public:
    static constexpr const char *kSuperuser = "postgres";

    struct Options {
        // Addresses to listen on besides the socket (IPv4 or IPv6 literals);
        // empty: the socket alone (listen_addresses = '').
        std::vector<std::string> tcpAddresses;
        // Server-side keepalive: a peer that stops answering is dropped, with
        // every advisory lock it holds, after about idle + interval * count
        // seconds, and at most userTimeoutMs once data is unacknowledged.
        int keepaliveIdleS = 1;
        int keepaliveIntervalS = 1;
        int keepaliveCount = 3;
        int userTimeoutMs = 4000;
        // While a query runs, how often the server looks whether its client is
        // still there.
        int connectionCheckMs = 1000;
        // fsync and full-page writes: off for tests (a throwaway cluster),
        // on for benchmarks that time commits.
        bool durable = false;
        // Bound on initdb and on each start (seconds): a loaded CI machine is slow.
        int startTimeoutS = 120;
        // Extra "name = value" lines for postgresql.conf.
        std::vector<std::string> settings;
    };

    PgServer();
    explicit PgServer(Options options);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // False when PostgreSQL's server programs are not installed or the
    // cluster could not be made; reason() says why.
    bool available() const { return m_running; }
    const std::string &reason() const { return m_reason; }

    // The folder holding the data, the socket and server.log.
    const std::string &folder() const { return m_folder; }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // How long, at most, the server takes to drop a peer that went silent
    // (keepalive): idle + interval * count, in milliseconds.
    int keepaliveBoundMs() const;

    // A libpq keyword string for a database and role over the socket, or
    // over TCP to one of the listen addresses.
    std::string conninfo(const std::string &database, const std::string &role = kSuperuser) const;
    std::string tcpConninfo(const std::string &address, const std::string &database,
                            const std::string &role = kSuperuser) const;

    // createRole("game", "LOGIN"): CREATE ROLE with those options.
    void createRole(const std::string &role, const std::string &options = "LOGIN");
    // A database owned by owner, which only owner and the granted roles may connect to.
    void createDatabase(const std::string &database, const std::string &owner);
    // The usual club: the owner role (owns the database and will own the
    // tables) and the game role (may connect, no right to create anything).
    void createClub(const std::string &database, const std::string &owner, const std::string &game);

    // Runs SQL (several statements allowed) as role in database; throws
    // PgServerError with the server's message on failure.
    void exec(const std::string &sql, const std::string &database = "postgres",
              const std::string &role = kSuperuser) const;
    // The rows of a query as text (NULL as ""), in the order the server gives.
    std::vector<std::vector<std::string>> query(const std::string &sql, const std::string &database = "postgres",
                                                const std::string &role = kSuperuser) const;
    // The one value of a one-row, one-column query.
    std::string value(const std::string &sql, const std::string &database = "postgres",
                      const std::string &role = kSuperuser) const;

    // Fast shutdown (every connection dropped), then a start on the same
    // port; returns once the server accepts connections again.
    void restart();
    // SIGKILL to the server and all its processes, then a start on the same
    // port, which recovers from the crash; returns once it accepts connections.
    void crash();
    void stop();
    void start();

    // The tail of server.log, for a failure message.
    std::string logTail(std::size_t bytes = 2000) const;

private:
    void initCluster();
    void launch();
    void waitReady();
    void cleanUp();
    int pickPort() const;

    Options m_options;
    std::string m_folder, m_bindir, m_reason;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_running = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
