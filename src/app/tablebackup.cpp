#include "app/tablebackup.h"

#include "db/backup.h"
#include "db/connection.h"
#include "players/tablecheck.h"
#include "race/history.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// The game's tables, in the order a restore fills them: the totals last, as
// the copy has them, after the triggers have counted the rows put back.
const std::vector<std::string> kRestoredTables = {"players", "races", "bets", "player_totals", "winner_totals"};

// Waits for the settlements of running copies and for other writers.
constexpr int kRestoreWaitMs = 10000;

int refuse(const std::string &message)
{
    std::fprintf(stderr, "stavkomir: %s\n", message.c_str());
    return 1;
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

std::string replacedAll(std::string text, const std::string &from, const std::string &to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A folder of this process's own beside the table, removed with all it
// holds (the copy, its journal, its lock file) when the scope ends.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string &beside)
    {
        std::string name = folderOf(beside) + "/.stavkomir-restore-XXXXXX";
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("Cannot make a folder beside " + quoted(beside) + ": " + std::strerror(errno));
        m_path = name;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

std::string serverRefusal(const char *option)
{
    return std::string(option) + " works on a file, and the game plays on a club's server; a server is backed up "
                                 "and restored with PostgreSQL's own pg_dump and pg_restore";
}

} // namespace

int backupTable(const DatabaseLocation &location, const std::string &file, bool overwrite)
{
    if (location.isServer())
        return refuse(serverRefusal("--backup"));
    if (const std::string problem = locationProblem(location); !problem.empty())
        return refuse("Cannot back up " + quoted(location.target) + ": " + problem);
    try {
        copyDatabaseFile(location.target, file, overwrite);
    } catch (const DbError &e) {
        if (e.kind() == DbError::Kind::Other && !overwrite)
            return refuse(quoted(file) + " exists already; --force overwrites it");
        return refuse("Cannot back up " + quoted(location.target) + ": " + e.what());
    }
    std::printf("stavkomir: %s is backed up in %s\n", quoted(location.target).c_str(), quoted(file).c_str());
    return 0;
}

int restoreTable(const DatabaseLocation &location, const std::string &file)
{
    if (location.isServer())
        return refuse(serverRefusal("--restore"));
    const std::string &table = location.target;
    const std::string notRestored = quoted(file) + " is not restored, and " + quoted(table) + " is unchanged: ";
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        return refuse(notRestored + std::strerror(errno));
    try {
        PrivateFolder folder(table);
        // What is checked is what is put back: a copy of its own, which
        // nothing else writes meanwhile.
        const std::string copy = folder.path() + "/table.db";
        copyDatabaseFile(file, copy, false);
        try {
            checkPlayersTable(DatabaseLocation::file(copy));
            // The history as the game would make it on opening the file.
            openHistory(DatabaseLocation::file(copy));
        } catch (const std::exception &e) {
            return refuse(notRestored + replacedAll(e.what(), quoted(copy), quoted(file)));
        }
        if (::stat(table.c_str(), &info) != 0 && errno == ENOENT) {
            copyDatabaseFile(copy, table, false);
        } else {
            // A file the game never opened has no history yet.
            replaceTables(table, copy, kRestoredTables, "players", historySchemaSql(), kRestoreWaitMs);
        }
    } catch (const std::exception &e) {
        return refuse(notRestored + e.what());
    }
    std::printf("stavkomir: the players and the race history of %s are those of %s now\n", quoted(table).c_str(),
                quoted(file).c_str());
    return 0;
}
