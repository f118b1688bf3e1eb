// club_soak: a club at scale. N desktops, each the game's settlement loop
// (settle_loop) in its own network namespace, on one throwaway server over
// TCP, settling overlapping players, for a given time, with random kills of
// desktops (each started again), one server restart and one partition of one
// desktop. Then the server's bets are set against what the desktops
// reported, and the settlement's time against the same loop alone on the
// server, measured first in the same run.
//
//   club_soak [N [SECONDS [BLOCK]]] [--opening K] [--computer-every M]
//   (root; default 50 desktops, 600 s)
//
// The mix: every desktop starts with both rows on "Computer", as every copy
// of the game does, for its first K races (default 10), then settles its own
// two players, each shared with other desktops; a desktop started again
// after a kill starts on "Computer" again. With --computer-every M, every
// M-th desktop has both rows on "Computer" throughout and the others their
// own two from the first race (the mix of the earlier runs: with races that
// take no time, one record that never rests); --opening K then gives the
// others an opening too.
// BLOCK: the namespaces' addresses from 169.254.BLOCK.0 (netns.h; default
// 240, the fault tests' short run takes 248). Prints the figures and the
// targets; exits 1 when a settlement was lost or stored twice or a desktop
// failed otherwise, 77 when it cannot run here (not root, no PostgreSQL).
#include "common/netns.h"
#include "common/pgserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char *const kGameRole = "stavkomir";
const char *const kOwnerRole = "club_owner";
const char *const kDatabase = "club";
// The settlement's bound on waiting for what another desktop holds.
constexpr double kBoundS = 10.0;
// A repaint between a settlement's Edit and its Post, up to this (µs).
constexpr int kHoldUs = 2000;
// Races a person plays on the rows the game starts with before picking
// players in the grid: a few to see the race before betting their own.
constexpr int kOpeningRaces = 10;

struct Mix {
    int opening = kOpeningRaces; // races on "Computer" before a desktop's own two
    int computerEvery = 0; // every M-th desktop on "Computer" throughout; 0: none
};

// STAVKOMIR_SETTLE_LOOP: another copy of the loop (one a rebuild leaves alone during a long run).
QString settleLoopPath()
{
    // qgetenv gives an empty array for an unset variable as well as an empty one, so both fall
    // back to the path compiled in.
    const QByteArray given = qgetenv("STAVKOMIR_SETTLE_LOOP");
    return given.isEmpty() ? QStringLiteral(SETTLE_LOOP_PATH) : QString::fromLocal8Bit(given);
}

// One settlement, in the form that both a desktop's "s" line and a row of bets can be turned into.
// The four fields together are its identity: run() sorts both lists by them and takes the
// differences, so a settlement reported with another cash figure than the stored one counts as
// both lost and unreported.
struct Reported {
    std::string player;
    long long raceId, before, after;
    auto key() const { return std::tie(player, raceId, before, after); }
    bool operator<(const Reported &o) const { return key() < o.key(); }
};

struct Outcome {
    std::vector<Reported> settled;
    std::vector<double> latencyMs;
    // Settlements of "Computer" (in an opening or throughout), of those the
    // ones in a desktop started again after a kill; of the partitioned
    // desktop (not in latencyMs).
    std::vector<double> computerMs, computerRelaunchMs, cutMs;
    std::vector<double> otherMs; // settlements of other players, the partitioned desktop's not
    std::map<std::string, int> refusals; // reason -> count (the partitioned desktop's apart)
    std::vector<double> refusalMs;
    std::map<std::string, int> refusalsCut;
    std::vector<std::string> refusalLines; // where each refusal came from
    int failed = 0, failedCut = 0; // the partitioned desktop's apart
    std::string firstFailure, errors;
};

// One desktop: settle_loop in namespace ns, its output in a file.
class Desktop {
public:
    // seats: the desktop's own two; opening: races on "Computer" before them.
    Desktop(const NetNamespaces &net, int ns, std::vector<std::string> seats, int opening, bool relaunch,
            QString outFile)
        : m_net(net), m_ns(ns), m_seats(std::move(seats)), m_opening(opening), m_relaunch(relaunch),
          m_out(std::move(outFile))
    {
    }
    void start(const QStringList &args)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setStandardOutputFile(m_out);
        m_process->setStandardErrorFile(m_out + ".err");
        m_process->start(NetNamespaces::ipProgram(), m_net.wrap(m_ns, settleLoopPath(), args));
        m_process->waitForStarted(10000);
    }
    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->write("stop\n");
            m_process->waitForBytesWritten(1000);
            m_process->closeWriteChannel();
        }
    }
    bool finish(int ms) { return !m_process || m_process->waitForFinished(ms); }
    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            // The loop itself, not ip: ip netns exec execs it, so the pid is the loop's.
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(10000);
        }
    }
    void stopSignal(int signal) { ::kill(pid_t(m_process->processId()), signal); }
    const QString &outFile() const { return m_out; }
    const std::vector<std::string> &seats() const { return m_seats; }
    int opening() const { return m_opening; }
    bool relaunch() const { return m_relaunch; }
    int ns() const { return m_ns; }

private:
    const NetNamespaces &m_net;
    int m_ns;
    std::vector<std::string> m_seats;
    int m_opening;
    bool m_relaunch;
    QString m_out;
    std::unique_ptr<QProcess> m_process;
};

void readOutput(const Desktop &d, Outcome &out, bool wasCut = false)
{
    const QString &file = d.outFile();
    // The records the rows are on: "Computer" until the loop says it moved.
    std::vector<std::string> on =
        d.opening() > 0 ? std::vector<std::string>{"Computer", "Computer"} : d.seats();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QList<QByteArray> w = raw.split(' ');
        if (w.size() == 6 && w[0] == "s") {
            const std::string &player = on.at(std::size_t(w[1].toInt() - 1));
            out.settled.push_back({player, w[2].toLongLong(), w[3].toLongLong(), w[4].toLongLong()});
            const double ms = w[5].toDouble() / 1000.0;
            if (wasCut) {
                out.cutMs.push_back(ms);
                continue;
            }
            out.latencyMs.push_back(ms);
            if (player == "Computer") {
                out.computerMs.push_back(ms);
                if (d.relaunch())
                    out.computerRelaunchMs.push_back(ms);
            } else {
                out.otherMs.push_back(ms);
            }
        } else if (raw == "moved") {
            on = d.seats();
        } else if (w.size() == 5 && w[0] == "r") {
            ++(wasCut ? out.refusalsCut : out.refusals)[w[3].toStdString()];
            if (!wasCut)
                out.refusalMs.push_back(w[4].toDouble() / 1000.0);
            out.refusalLines.push_back(QFileInfo(file).fileName().toStdString() + (wasCut ? " (partitioned): " : ": ") +
                                       raw.toStdString());
        } else if (w.size() >= 2 && w[0] == "f") {
            if (wasCut)
                ++out.failedCut;
            else if (out.failed++ == 0)
                out.firstFailure = raw.toStdString();
        } else if (w[0] == "error") {
            out.errors += raw.toStdString() + "\n";
        }
    }
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t at = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

double maximum(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// "(count): median, p99, max" of a group of settlements.
std::string figures(const std::vector<double> &v)
{
    char line[160];
    std::snprintf(line, sizeof line, "(%zu): median %.2f ms, p99 %.2f ms, max %.0f ms", v.size(), percentile(v, 0.5),
                  percentile(v, 0.99), maximum(v));
    return line;
}

// openingRow: both rows on that record for the first `opening` races.
QStringList loopArgs(const std::string &conninfo, long long row1, long long row2, quint64 seed,
                     long long openingRow = 0, int opening = 0)
{
    QStringList args{QStringLiteral("--server"), QString::fromStdString(conninfo), QString::number(row1),
                     QString::number(row2), QString::number(seed), QStringLiteral("0"), QString::number(kHoldUs),
                     QStringLiteral("stoppable"), QStringLiteral("lost-ok"), QStringLiteral("timed")};
    if (opening > 0)
        args << QStringLiteral("opening=%1:%2").arg(openingRow).arg(opening);
    return args;
}

constexpr int kCannotRun = 77;

int run(int desktops, int seconds, int block, const Mix &mix)
{
    NetNamespaces net(desktops, block);
    if (!net.available()) {
        std::printf("club_soak: %s\n", net.reason().c_str());
        return kCannotRun;
    }
    PgServer::Options options;
    options.tcpAddresses = net.hostAddresses();
    options.durable = true;
    options.settings = {"max_connections = " + std::to_string(4 * desktops + 20)};
    PgServer pg(options);
    if (!pg.available()) {
        std::printf("club_soak: %s\n", pg.reason().c_str());
        return kCannotRun;
    }
    pg.createClub(kDatabase, kOwnerRole, kGameRole);
    {
        QProcess init;
        init.start(QStringLiteral(STAVKOMIR_PATH), {QStringLiteral("--init-database"),
                                                    QString::fromStdString(pg.conninfo(kDatabase, kOwnerRole))});
        if (!init.waitForFinished(60000) || init.exitCode() != 0) {
            std::printf("club_soak: --init-database failed: %s\n", init.readAllStandardError().constData());
            return 1;
        }
    }
    // Players enough for two desktops to share each, besides "Computer".
    const int playerCount = std::max(4, desktops / 2);
    std::string values;
    for (int p = 0; p < playerCount; ++p)
        values += std::string(values.empty() ? "" : ", ") + "('P" + std::to_string(p) + "', '', 10000000)";
    pg.exec("INSERT INTO players (Name, Password, Cash) VALUES " + values, kDatabase, kOwnerRole);
    std::map<std::string, long long> ids;
    for (const auto &row : pg.query("SELECT Name, id FROM players", kDatabase))
        ids[row[0]] = std::stoll(row[1]);

    QTemporaryDir dir;
    // STAVKOMIR_SOAK_KEEP: the desktops' outputs stay, to be read after the run.
    if (qEnvironmentVariableIsSet("STAVKOMIR_SOAK_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("  outputs in %s\n", qPrintable(dir.path()));
    }
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    auto conninfo = [&](int ns) { return pg.tcpConninfo(net.hostAddress(ns), kDatabase, kGameRole); };

    // The lone loop first: the same loop, alone on the same server.
    const int loneSeconds = std::clamp(seconds / 10, 5, 60);
    Outcome lone;
    {
        Desktop d(net, 0, {"P0", "P1"}, 0, false, dir.filePath(QStringLiteral("lone.txt")));
        d.start(loopArgs(conninfo(0), ids.at("P0"), ids.at("P1"), random.generate64()));
        QThread::sleep(unsigned(loneSeconds));
        d.stop();
        if (!d.finish(30000))
            d.kill();
        readOutput(d, lone);
    }

    // Seats: each desktop's own two players, each shared with other
    // desktops, or with --computer-every both rows on "Computer" throughout.
    const bool throughout = mix.computerEvery > 0;
    std::vector<std::vector<std::string>> seats;
    for (int i = 0; i < desktops; ++i) {
        if (throughout && i % mix.computerEvery == 0)
            seats.push_back({"Computer", "Computer"});
        else
            seats.push_back({"P" + std::to_string(i % playerCount), "P" + std::to_string((i * 7 + 3) % playerCount)});
    }
    std::vector<std::unique_ptr<Desktop>> all; // every process run, killed ones too
    std::vector<Desktop *> current(static_cast<std::size_t>(desktops));
    // A desktop started again starts on "Computer" again, as the game does.
    auto launch = [&](int i) {
        const auto &own = seats[std::size_t(i)];
        const int opening = own[0] == "Computer" ? 0 : mix.opening;
        all.push_back(std::make_unique<Desktop>(net, i, own, opening, int(all.size()) >= desktops,
                                                dir.filePath(QStringLiteral("d%1.%2.txt").arg(i).arg(all.size()))));
        all.back()->start(loopArgs(conninfo(i), ids.at(own[0]), ids.at(own[1]), random.generate64(),
                                   ids.at("Computer"), opening));
        current[std::size_t(i)] = all.back().get();
    };
    for (int i = 0; i < desktops; ++i)
        launch(i);

    // The faults, at their moments (ms from the start).
    const qint64 total = qint64(seconds) * 1000;
    const qint64 restartAt = total * 2 / 5, cutAt = total * 13 / 20;
    const qint64 cutFor = std::min<qint64>(15000, total / 5);
    const int partitioned = int(random.bounded(desktops));
    const int kills = std::max(3, seconds / 20);
    std::vector<qint64> killAt;
    for (int k = 0; k < kills; ++k)
        killAt.push_back(qint64(random.bounded(quint32(total * 9 / 10))) + total / 20);
    std::sort(killAt.begin(), killAt.end());
    bool restarted = false, cut = false, healed = false;
    std::size_t nextKill = 0;
    int killed = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < total) {
        const qint64 now = clock.elapsed();
        if (!restarted && now >= restartAt) {
            restarted = true;
            pg.restart();
            std::printf("  %6.1f s: server restarted\n", double(clock.elapsed()) / 1000.0);
        }
        if (!cut && now >= cutAt) {
            cut = net.cut(partitioned);
            healed = !cut;
            std::printf("  %6.1f s: desktop %d cut off for %lld s\n", double(now) / 1000.0, partitioned,
                        cutFor / 1000);
        }
        if (cut && !healed && now >= cutAt + cutFor) {
            healed = net.heal(partitioned);
            std::printf("  %6.1f s: desktop %d back\n", double(now) / 1000.0, partitioned);
        }
        if (nextKill < killAt.size() && now >= killAt[nextKill]) {
            ++nextKill;
            int victim = int(random.bounded(desktops));
            if (victim == partitioned)
                victim = (victim + 1) % desktops;
            current[std::size_t(victim)]->kill();
            ++killed;
            launch(victim);
        }
        QThread::msleep(50);
    }
    if (cut && !healed)
        net.heal(partitioned);
    for (Desktop *d : current)
        d->stop();
    for (Desktop *d : current)
        if (!d->finish(60000))
            d->kill();

    Outcome soak;
    for (const auto &d : all)
        readOutput(*d, soak, d->ns() == partitioned);

    // The server's bets against what was reported.
    std::vector<Reported> stored;
    for (const auto &r : pg.query("SELECT Player, RaceId, CashBefore, CashAfter FROM bets ORDER BY Id", kDatabase))
        stored.push_back({r[0], std::stoll(r[1]), std::stoll(r[2]), std::stoll(r[3])});
    const long long doubled =
        std::stoll(pg.value("SELECT count(*) FROM (SELECT RaceId, Seat FROM bets GROUP BY RaceId, Seat "
                            "HAVING count(*) > 1) AS d",
                            kDatabase));
    // Each player's cash chains through its bets to the stored Cash.
    int brokenChains = 0;
    std::map<std::string, long long> chain;
    for (const auto &r : pg.query("SELECT Player, CashBefore, CashAfter FROM bets ORDER BY Id", kDatabase)) {
        auto it = chain.find(r[0]);
        const long long before = std::stoll(r[1]);
        if (it != chain.end() && it->second != before)
            ++brokenChains;
        chain[r[0]] = std::stoll(r[2]);
    }
    for (const auto &r : pg.query("SELECT Name, Cash FROM players", kDatabase))
        if (chain.count(r[0]) && chain[r[0]] != std::stoll(r[1]))
            ++brokenChains;
    std::vector<Reported> reported = soak.settled;
    reported.insert(reported.end(), lone.settled.begin(), lone.settled.end());
    std::sort(reported.begin(), reported.end());
    std::vector<Reported> sortedStored = stored;
    std::sort(sortedStored.begin(), sortedStored.end());
    std::vector<Reported> lost, unreported;
    std::set_difference(reported.begin(), reported.end(), sortedStored.begin(), sortedStored.end(),
                        std::back_inserter(lost));
    std::set_difference(sortedStored.begin(), sortedStored.end(), reported.begin(), reported.end(),
                        std::back_inserter(unreported));

    const double loneMedian = percentile(lone.latencyMs, 0.5);
    const double median = percentile(soak.latencyMs, 0.5), p99 = percentile(soak.latencyMs, 0.99),
                 worst = maximum(soak.latencyMs);
    int refusals = 0;
    for (const auto &[why, n] : soak.refusals)
        refusals += n;
    const double worstRefusal =
        soak.refusalMs.empty() ? 0 : *std::max_element(soak.refusalMs.begin(), soak.refusalMs.end());

    std::printf("club_soak: %d desktops, %d s, %d players besides Computer, %d kills, 1 server restart, "
                "1 partition (%lld s)\n",
                desktops, seconds, playerCount, killed, cutFor / 1000);
    const char *whose = throughout ? "their" : "its";
    if (throughout)
        std::printf("  mix: one desktop in %d both rows on Computer throughout, the others", mix.computerEvery);
    else
        std::printf("  mix: every desktop");
    if (mix.opening > 0)
        std::printf(" on Computer for %s first %d races (again after a kill), then %s own two\n", whose, mix.opening,
                    whose);
    else
        std::printf(" on %s own two from the first race\n", whose);
    std::printf("  settlements reported %zu, stored %zu\n", reported.size(), stored.size());
    std::printf("  lost (reported, not stored)        %zu\n", lost.size());
    std::printf("  doubled (one race and seat twice)  %lld\n", doubled);
    std::printf("  broken cash chains                 %d\n", brokenChains);
    std::printf("  stored, not reported               %zu (at most one per kill: a desktop killed after its COMMIT)\n",
                unreported.size());
    std::printf("  refusals                           %d", refusals);
    for (const auto &[why, n] : soak.refusals)
        std::printf(" (%s %d)", why.c_str(), n);
    std::printf(", the slowest after %.0f ms\n", worstRefusal);
    int refusalsCut = 0;
    for (const auto &[why, n] : soak.refusalsCut)
        refusalsCut += n;
    std::printf("  refusals on the partitioned desktop %d", refusalsCut);
    for (const auto &[why, n] : soak.refusalsCut)
        std::printf(" (%s %d)", why.c_str(), n);
    std::printf("\n");
    for (std::size_t i = 0; i < soak.refusalLines.size() && i < 10; ++i)
        std::printf("    %s\n", soak.refusalLines[i].c_str());
    std::printf("  failed, connection lost            %d%s%s\n", soak.failed, soak.failed ? ": " : "",
                soak.firstFailure.c_str());
    std::printf("  failed on the partitioned desktop  %d (cut off longer than the settlement's wait)\n",
                soak.failedCut);
    std::printf("  latency: median %.2f ms, p99 %.2f ms, max %.0f ms (all desktops but the partitioned one)\n",
                median, p99, worst);
    std::printf("    on Computer %s\n", figures(soak.computerMs).c_str());
    if (!soak.computerRelaunchMs.empty())
        std::printf("      of them after a kill %s\n", figures(soak.computerRelaunchMs).c_str());
    std::printf("    other players %s\n", figures(soak.otherMs).c_str());
    std::printf("    the partitioned desktop %s\n", figures(soak.cutMs).c_str());
    std::printf("  lone loop (%d s, %zu settlements): median %.2f ms, p99 %.2f ms, max %.0f ms\n", loneSeconds,
                lone.latencyMs.size(), loneMedian, percentile(lone.latencyMs, 0.99), maximum(lone.latencyMs));
    const double ratio = loneMedian > 0 ? p99 / loneMedian : 0;
    std::printf("  p99 / lone median: %.1fx\n", ratio);
    const bool lostOk = lost.empty(), doubledOk = doubled == 0 && brokenChains == 0,
               unreportedOk = int(unreported.size()) <= killed, ratioOk = ratio <= 10.0,
               worstOk = worst <= (kBoundS + 1.0) * 1000.0;
    // A run in which nothing settled proves nothing: every figure below would read as met.
    const bool settledOk = !soak.latencyMs.empty() && !lone.latencyMs.empty();
    std::printf("targets: settlements made %s, lost 0 %s, doubled 0 %s, unreported <= kills %s, refused for a lock held < bound 0 %s, "
                "p99 <= 10x lone median %s, max <= bound + 1 s %s\n",
                settledOk ? "met" : "MISSED", lostOk ? "met" : "MISSED", doubledOk ? "met" : "MISSED", unreportedOk ? "met" : "MISSED",
                refusals == 0 ? "met" : "MISSED", ratioOk ? "met" : "MISSED", worstOk ? "met" : "MISSED");
    if (!soak.errors.empty() || !lone.errors.empty())
        std::printf("errors:\n%s%s", lone.errors.c_str(), soak.errors.c_str());
    return settledOk && lostOk && doubledOk && unreportedOk && soak.errors.empty() && lone.errors.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> positional;
    Mix mix;
    bool openingGiven = false, ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--opening" || arg == "--computer-every") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            ok = ok && value >= 0;
            if (arg == "--opening") {
                mix.opening = value;
                openingGiven = true;
            } else {
                mix.computerEvery = value;
                ok = ok && value > 0;
            }
        } else if (!arg.empty() && arg[0] != '-') {
            positional.push_back(std::atoi(arg.c_str()));
        } else {
            ok = false;
        }
    }
    // The earlier runs' mix had no opening.
    if (mix.computerEvery > 0 && !openingGiven)
        mix.opening = 0;
    const int desktops = positional.size() > 0 ? positional[0] : 50;
    const int seconds = positional.size() > 1 ? positional[1] : 600;
    const int block = positional.size() > 2 ? positional[2] : 240;
    if (!ok || positional.size() > 3 || desktops < 3 || seconds < 10 || block < 240 || block > 255) {
        std::fprintf(stderr, "usage: club_soak [N >= 3 [SECONDS >= 10 [BLOCK 240..255]]] [--opening K] "
                             "[--computer-every M]\n");
        return 2;
    }
    try {
        return run(desktops, seconds, block, mix);
    } catch (const std::exception &e) {
        std::printf("club_soak: %s\n", e.what());
        return 1;
    }
}
