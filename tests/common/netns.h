#pragma once
// Network namespaces for one test, as desktops on a club's network: each
// namespace stkm-PID-I has a veth pair to this machine, the host side
// 169.254.X.1/30 and the namespace side 169.254.X.2/30 (link-local: never
// routed anywhere), so a server listening on the host sides is reached only
// from inside them. Up to two per process take X from the process id (the
// next pair no other process holds, by a lock file in /tmp, if that one is
// taken); more
// take X from 240 to 255 (above any process id's), 64 pairs to each X, from
// the first blocks no other process on this machine holds (a lock file per
// block in /tmp, held while the namespaces stand), so test suites and the
// benchmark run side by side never share one. cut(i) drops every packet in
// and out of namespace i with a firewall rule inside it (nft, else
// iptables), as a pulled cable would;
// heal(i) takes the rule away. The destructor deletes the veth pairs and the
// namespaces, with the rules inside them; tests/common/pgserver-sweep.sh
// deletes those of a test that died. Root only: check available() and
// QSKIP with reason() otherwise.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

class NetNamespaces {
public:
    // firstBlock: the first X to try for more than two.
    explicit NetNamespaces(int count, int firstBlock = 240)
    {
        if (::geteuid() != 0) {
            m_reason = "network namespaces need root";
            return;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) {
            m_reason = "ip (Debian: iproute2) is not installed";
            return;
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
            m_firewall = Firewall::Nft;
        else if (!QStandardPaths::findExecutable(QStringLiteral("iptables")).isEmpty())
            m_firewall = Firewall::Iptables;
        const int pid = int(::getpid());
        int pair = 0; // for two at most: the pair of X they take
        if (count <= 2 && !takePair(pid % 120, pair)) {
            m_reason = "no free pair of blocks of addresses from 169.254.0.0 to 169.254.239.0";
            return;
        }
        if (count > 2 && !takeBlocks((count + 63) / 64, firstBlock)) {
            m_reason = "no " + std::to_string((count + 63) / 64) + " free blocks of addresses from 169.254." +
                       std::to_string(firstBlock) + ".0 for " + std::to_string(count) + " namespaces";
            return;
        }
        for (int i = 0; i < count; ++i) {
            // Apart for every test process (pid) and namespace (i).
            const bool many = count > 2;
            const int subnet = many ? m_firstBlock + i / 64 : pair * 2 + i;
            const int base = many ? 4 * (i % 64) : 0;
            const QString ns = QStringLiteral("stkm-%1-%2").arg(pid).arg(i);
            const QString host = QStringLiteral("stkm%1h%2").arg(pid).arg(i);
            const QString inner = QStringLiteral("stkm%1n%2").arg(pid).arg(i);
            m_names.push_back(ns);
            m_hostLinks.push_back(host);
            m_hostAddresses.push_back(QStringLiteral("169.254.%1.%2").arg(subnet).arg(base + 1).toStdString());
            m_innerAddresses.push_back(QStringLiteral("169.254.%1.%2").arg(subnet).arg(base + 2).toStdString());
            const QString hostCidr = QString::fromStdString(m_hostAddresses.back()) + "/30";
            const QString innerCidr = QString::fromStdString(m_innerAddresses.back()) + "/30";
            if (!ip({"netns", "add", ns}) || !ip({"link", "add", host, "type", "veth", "peer", "name", inner}) ||
                !ip({"link", "set", inner, "netns", ns}) || !ip({"addr", "add", hostCidr, "dev", host}) ||
                !ip({"link", "set", host, "up"}) || !ip({"-n", ns, "addr", "add", innerCidr, "dev", inner}) ||
                !ip({"-n", ns, "link", "set", inner, "up"}) || !ip({"-n", ns, "link", "set", "lo", "up"})) {
                removeAll();
                return;
            }
        }
        m_made = true;
    }
    ~NetNamespaces()
    {
        removeAll();
        for (int fd : m_blockLocks)
            ::close(fd);
    }
    NetNamespaces(const NetNamespaces &) = delete;
    NetNamespaces &operator=(const NetNamespaces &) = delete;

    bool available() const { return m_made; }
    const std::string &reason() const { return m_reason; }
    bool canCut() const { return m_firewall != Firewall::None; }

    const QString &name(int i) const { return m_names.at(std::size_t(i)); }
    // The address a server on this machine listens on for namespace i.
    const std::string &hostAddress(int i) const { return m_hostAddresses.at(std::size_t(i)); }
    const std::string &innerAddress(int i) const { return m_innerAddresses.at(std::size_t(i)); }
    const std::vector<std::string> &hostAddresses() const { return m_hostAddresses; }

    // program and arguments, to be run inside namespace i.
    QStringList wrap(int i, const QString &program, const QStringList &args) const
    {
        return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name(i), program} + args;
    }
    static QString ipProgram() { return QStringLiteral("ip"); }

    // Every packet into or out of namespace i is dropped, silently.
    bool cut(int i)
    {
        if (m_firewall == Firewall::Nft)
            return inside(i, "nft",
                          {"add table inet stkm_cut { chain in { type filter hook input priority 0; policy drop; }; "
                           "chain out { type filter hook output priority 0; policy drop; }; }"},
                          true);
        if (m_firewall == Firewall::Iptables)
            return inside(i, "iptables", {"-I", "INPUT", "-j", "DROP"}) &&
                   inside(i, "iptables", {"-I", "OUTPUT", "-j", "DROP"});
        return false;
    }
    // The server's answers to COMMIT (CommandComplete "COMMIT" opening a
    // segment from port) never reach namespace i: the commit is made, its
    // answer lost. nft only; allowCommitAnswers(i) takes the rule away.
    bool dropCommitAnswers(int i, int port)
    {
        return m_firewall == Firewall::Nft &&
               inside(i, "nft",
                      {"add table inet stkm_commit { chain in { type filter hook input priority 0; policy accept; "
                       "tcp sport " + QString::number(port) + " @ih,0,88 0x430000000b434f4d4d4954 drop; }; }"},
                      true);
    }
    bool allowCommitAnswers(int i) { return inside(i, "nft", {"delete table inet stkm_commit"}, true); }

    bool heal(int i)
    {
        if (m_firewall == Firewall::Nft)
            return inside(i, "nft", {"delete table inet stkm_cut"}, true);
        if (m_firewall == Firewall::Iptables)
            return inside(i, "iptables", {"-D", "INPUT", "-j", "DROP"}) &&
                   inside(i, "iptables", {"-D", "OUTPUT", "-j", "DROP"});
        return false;
    }

private:
    enum class Firewall { None, Nft, Iptables };

    bool ip(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("ip"), args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
        }
        const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok && m_reason.empty())
            m_reason = "ip " + args.join(' ').toStdString() + ": " + p.readAllStandardError().trimmed().toStdString();
        return ok;
    }

    // One command inside namespace i; nft takes its rule as one argument.
    bool inside(int i, const QString &program, const QStringList &args, bool oneArgument = false)
    {
        return ip(wrap(i, program, oneArgument ? QStringList{args.join(' ')} : args));
    }

    // Whether an address of 169.254.block.0/24 is on this machine already
    // (a process that holds no lock file, or one that died and left its pairs).
    static bool blockInUse(int block)
    {
        QProcess p;
        p.start(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
                                       QStringLiteral("show"), QStringLiteral("to"),
                                       QStringLiteral("169.254.%1.0/24").arg(block)});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return true;
        }
        return !p.readAllStandardOutput().trimmed().isEmpty();
    }

    // needed consecutive blocks from first on, each locked by a file no
    // other process holds and with no address on this machine yet.
    bool takeBlocks(int needed, int first)
    {
        for (int start = std::max(first, 240); start + needed <= 256; ++start) {
            std::vector<int> fds;
            for (int b = start; b < start + needed; ++b) {
                const std::string path = "/tmp/stkm-netns-block-" + std::to_string(b) + ".lock";
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || blockInUse(b)) {
                    if (fd >= 0)
                        ::close(fd);
                    break;
                }
                fds.push_back(fd);
            }
            if (int(fds.size()) == needed) {
                m_blockLocks = fds;
                m_firstBlock = start;
                return true;
            }
            for (int fd : fds)
                ::close(fd);
        }
        return false;
    }

    // For two namespaces at most: the pair of blocks 2 * pair and 2 * pair + 1,
    // from the one the process id gives on, that no other process holds (a
    // lock file) and that has no address on this machine: two processes
    // whose ids gave one pair would otherwise put one address on two links.
    bool takePair(int first, int &pair)
    {
        for (int k = 0; k < 120; ++k) {
            const int p = (first + k) % 120;
            const std::string path = "/tmp/stkm-netns-pair-" + std::to_string(p) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && !blockInUse(2 * p) && !blockInUse(2 * p + 1)) {
                m_blockLocks.push_back(fd);
                pair = p;
                return true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    void removeAll()
    {
        // Deleting one side of a veth pair deletes both; a namespace's
        // deletion would too, but only once nothing runs in it any more.
        for (const QString &link : m_hostLinks)
            ip({"link", "del", link});
        for (const QString &ns : m_names)
            ip({"netns", "del", ns});
        m_hostLinks.clear();
        m_names.clear();
        m_made = false;
    }

    std::vector<QString> m_names, m_hostLinks;
    std::vector<std::string> m_hostAddresses, m_innerAddresses;
    std::string m_reason;
    std::vector<int> m_blockLocks;
    int m_firstBlock = 240;
    Firewall m_firewall = Firewall::None;
    bool m_made = false;
};
