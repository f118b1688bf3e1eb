// The cost of one cursor change on a PostgreSQL server (Edit,
// setFieldMoney("Cash"), Post) next to the same change as one raw prepared
// libpq UPDATE in its own transaction (BEGIN, UPDATE, COMMIT), on the same
// throwaway server over its local socket, with fsync on as a real server has
// it. Runs are interleaved so both see the same disk; prints each median and
// their ratio.
//   pg_bench [RUNS]   (default 2000)
#include "common/pgserver.h"
#include "db/location.h"
#include "db/table.h"
#include "players/schema.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

double medianMicros(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void check(PGconn *conn, PGresult *result, ExecStatusType wanted)
{
    const bool ok = PQresultStatus(result) == wanted;
    PQclear(result);
    if (!ok)
        throw std::runtime_error(PQerrorMessage(conn));
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    try {
        PgServer::Options options;
        options.durable = true;
        PgServer pg(options);
        if (!pg.available()) {
            std::printf("pg_bench: skipped: %s\n", pg.reason().c_str());
            return 0;
        }
        pg.exec("CREATE DATABASE bench");
        pg.exec(playersServerSchemaSql(), "bench");
        pg.exec("INSERT INTO players (Name, Password, Cash) VALUES "
                "('Computer', '', 10000000), ('Anna', '', 10000000), ('Boris', '', 10000000), "
                "('Vera', '', 10000000)",
                "bench");
        const std::string conninfo = pg.conninfo("bench");
        TTable table("Table1", DatabaseLocation::server(conninfo), playersShape());
        table.Open();
        table.moveTo(1);
        const long long cursorRow = table.currentRowId();

        // The raw side: its own connection, another record.
        std::unique_ptr<PGconn, void (*)(PGconn *)> raw(PQconnectdb(conninfo.c_str()), PQfinish);
        if (PQstatus(raw.get()) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(raw.get()));
        check(raw.get(), PQprepare(raw.get(), "update", "UPDATE players SET Cash = $1 WHERE id = $2", 2, nullptr),
              PGRES_COMMAND_OK);
        const std::string rawRow = std::to_string(cursorRow + 1);

        using Clock = std::chrono::steady_clock;
        std::vector<double> cursorTimes, rawTimes;
        for (int i = 0; i < runs; ++i) {
            const Money value = 10000000 + i;
            auto t0 = Clock::now();
            table.Edit();
            table.setFieldMoney("Cash", value);
            table.Post();
            auto t1 = Clock::now();
            {
                const std::string cash = std::to_string(value);
                const char *params[2] = {cash.c_str(), rawRow.c_str()};
                check(raw.get(), PQexec(raw.get(), "BEGIN"), PGRES_COMMAND_OK);
                check(raw.get(), PQexecPrepared(raw.get(), "update", 2, params, nullptr, nullptr, 0), PGRES_COMMAND_OK);
                check(raw.get(), PQexec(raw.get(), "COMMIT"), PGRES_COMMAND_OK);
            }
            auto t2 = Clock::now();
            cursorTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            rawTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        const double cursor = medianMicros(cursorTimes);
        const double plain = medianMicros(rawTimes);
        std::printf("pg_bench: %d runs each, a throwaway server (fsync on) over its local socket\n", runs);
        std::printf("  TTable Edit/setFieldMoney/Post   median %9.1f us\n", cursor);
        std::printf("  raw libpq BEGIN/UPDATE/COMMIT    median %9.1f us\n", plain);
        std::printf("  ratio cursor/raw                  %9.3f (target < 1.5)\n", cursor / plain);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pg_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
