#include "players/tablecheck.h"

#include "core/errors.h"
#include "db/connection.h"
#include "db/table.h"
#include "db/tablechecks.h"
#include "db/tablemessages.h"
#include "db/values.h"
#include "players/fields.h"
#include "players/history_sql.h"
#include "players/schema.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char *const kCheckedFields[] = {kNameField, kPasswordField, kCashField};

// What the record check accepts; another number whenever that changes.
constexpr const char *kRulesVersion = "players check 1";
constexpr const char *kCacheHeader = "stavkomir checked tables 1";
constexpr std::size_t kCacheEntries = 16;
constexpr std::size_t kCacheMaxBytes = 16384;

std::uint64_t fnv1a(const std::string &text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The rules the check applies: their version, the table's shape and the
// program itself, so that another build (whose rules for a readable value
// may differ) checks every file again.
const std::string &rulesKey()
{
    static const std::string key = [] {
        const TableShape &shape = playersShape();
        std::string text = std::string(kRulesVersion) + "|" + shape.table + "|" + shape.uniqueField + "|";
        for (const std::string &field : shape.requiredFields)
            text += field + ",";
        text += "|";
        for (const std::string &field : shape.moneyFields)
            text += field + ",";
        text += "|";
        for (const char *field : kCheckedFields)
            text += std::string(field) + ",";
        struct stat self;
        if (::stat("/proc/self/exe", &self) == 0)
            text += "|" + std::to_string(self.st_size) + ":" + std::to_string(self.st_mtim.tv_sec) + ":" +
                    std::to_string(self.st_mtim.tv_nsec);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
        return std::string(hex);
    }();
    return key;
}

struct CacheEntry {
    std::string rules, source, state;
};

bool tokenOk(const std::string &token)
{
    if (token.empty() || token.size() > 128)
        return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '-'))
            return false;
    return true;
}

// The cache's folder, opened, when it is this user's alone: a folder (not
// a link to one) owned by the effective user that nobody else may write to,
// so that no one else can put a file or a link in it. -1 otherwise.
int openCacheFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string folderOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// The entries of the cache file; none when it or its folder is missing,
// unreadable, not the user's alone, or the file in any way not as this
// program writes it.
std::vector<CacheEntry> readCache(const std::string &path)
{
    std::vector<CacheEntry> entries;
    if (path.empty())
        return entries;
    const int folder = openCacheFolder(folderOf(path));
    if (folder < 0)
        return entries;
    const int fd = ::openat(folder, baseName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (fd < 0)
        return entries;
    std::string text;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.resize(kCacheMaxBytes + 1);
        std::size_t got = 0;
        for (ssize_t n = 1; n > 0 && got < text.size(); got += std::size_t(n))
            if ((n = ::read(fd, text.data() + got, text.size() - got)) < 0)
                n = 0;
        text.resize(got);
    }
    ::close(fd);
    if (text.size() > kCacheMaxBytes || text.empty() || text.back() != '\n')
        return entries;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || lines[0] != kCacheHeader || lines.size() > kCacheEntries + 1)
        return entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::size_t a = line.find(' ');
        const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos)
            return {};
        CacheEntry entry{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        if (!tokenOk(entry.rules) || !tokenOk(entry.source) || !tokenOk(entry.state))
            return {};
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool makeFolder(const std::string &path)
{
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes the whole file anew beside it, through a temporary that only this
// call made, and renames it into place, so that a reader sees the old file
// or the new one; a failure leaves the old.
void writeCache(const std::string &path, const std::vector<CacheEntry> &entries)
{
    const std::string folderPath = folderOf(path);
    if (!makeFolder(folderOf(folderPath)) || !makeFolder(folderPath))
        return;
    const int folder = openCacheFolder(folderPath);
    if (folder < 0)
        return;
    std::string text = std::string(kCacheHeader) + "\n";
    for (const CacheEntry &entry : entries)
        text += entry.rules + " " + entry.source + " " + entry.state + "\n";
    const std::string name = baseName(path);
    const std::string temp = name + ".tmp." + std::to_string(::getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder, temp.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a process of this id that was killed: in a folder that is
        // the user's alone, nobody else's.
        ::unlinkat(folder, temp.c_str(), 0);
        fd = ::openat(folder, temp.c_str(), flags, 0600);
    }
    if (fd >= 0) {
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (::close(fd) != 0 || !written || ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0)
            ::unlinkat(folder, temp.c_str(), 0);
    }
    ::close(folder);
}

bool cacheHolds(const DataFingerprint &fingerprint)
{
    for (const CacheEntry &entry : readCache(checkCachePath()))
        if (entry.rules == rulesKey() && entry.source == fingerprint.source && entry.state == fingerprint.state)
            return true;
    return false;
}

// Puts the file's fingerprint first, in place of what was known of it before.
void remember(const DataFingerprint &fingerprint)
{
    // One temporary name per process.
    static std::mutex writing;
    const std::lock_guard<std::mutex> lock(writing);
    const std::string path = checkCachePath();
    if (path.empty() || fingerprint.empty() || !tokenOk(fingerprint.source) || !tokenOk(fingerprint.state))
        return;
    std::vector<CacheEntry> entries{{rulesKey(), fingerprint.source, fingerprint.state}};
    const std::vector<CacheEntry> old = readCache(path);
    if (!old.empty() && old[0].rules == entries[0].rules && old[0].source == entries[0].source &&
        old[0].state == entries[0].state)
        return; // already so
    for (const CacheEntry &entry : old)
        if (entry.source != fingerprint.source && entries.size() < kCacheEntries)
            entries.push_back(entry);
    writeCache(path, entries);
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The game's tables and the triggers and views it makes on a file, as
// SQLite stores them: the schema texts run in a database in memory, each
// version of the history's in one of its own (a file the game made earlier
// keeps the triggers of then).
struct GameSchema {
    std::vector<std::string> tables;
    std::vector<SchemaObject> own;
    bool isGameTable(std::string_view name) const
    {
        return std::any_of(tables.begin(), tables.end(), [&](const std::string &t) { return sameName(t, name); });
    }
};

const GameSchema &gameSchema()
{
    static const GameSchema schema = [] {
        GameSchema out;
        for (const char *history : {kGameHistorySql}) {
            const std::unique_ptr<Connection> db = openMemoryDatabase();
            db->exec(playersSchemaSql());
            db->exec(history);
            for (const SchemaObject &object : db->schemaObjects()) {
                if (object.type == "table")
                    out.tables.push_back(object.name);
                else if (object.type == "trigger" || object.type == "view")
                    out.own.push_back(object);
            }
        }
        return out;
    }();
    return schema;
}

std::string quoted(const std::string &name)
{
    return storedLiteral(StoredValue{ValueType::Text, 0, 0, name});
}

// A trigger on one of the game's tables, or a view named as one or reading
// one, that the game did not make: it would run inside the game's
// settlements, or show the game other data. "" when there is none.
std::string foreignObjectProblem(Connection &file)
{
    const GameSchema &game = gameSchema();
    const char *const rule = " is not the game's own: the game plays only on files whose tables carry "
                             "none but its own triggers and views";
    for (const SchemaObject &object : file.schemaObjects()) {
        if (object.type != "trigger" && object.type != "view")
            continue;
        if (std::find(game.own.begin(), game.own.end(), object) != game.own.end())
            continue;
        if (object.type == "trigger") {
            if (game.isGameTable(object.table))
                return "the trigger " + quoted(object.name) + " on its table " + quoted(object.table) + rule;
            continue;
        }
        std::vector<std::string> read{object.name};
        for (std::string &table : file.tablesReadBy("SELECT * FROM " + quoteIdentifier(object.name)))
            read.push_back(std::move(table));
        for (const std::string &table : read)
            if (game.isGameTable(table))
                return "the view " + quoted(object.name) + " on its table " + quoted(table) + rule;
    }
    return {};
}

// Where the server keeps text as well-formed UTF-8 and Cash as an integer,
// only a control character makes a Name or Password unreadable: the server
// finds the records that hold one in a single statement, and only those are
// read here. Their positions in the table's order; nothing when the table is
// not of that shape, and every record must be read.
std::optional<std::vector<int>> serverSuspects(Connection &db)
{
    const std::optional<TableInfo> info = db.tableInfo(playersShape().table);
    if (!info)
        return std::nullopt;
    std::map<std::string, std::string> column; // field -> the column as the server spells it
    for (const char *field : kCheckedFields) {
        for (const std::string &name : info->columns)
            if (sameName(name, field))
                column[field] = name;
        if (!column.count(field))
            return std::nullopt;
        const ValueType fits = std::string(field) == kCashField ? ValueType::Integer : ValueType::Text;
        if (db.enforcedType(*info, column[field]) != fits)
            return std::nullopt;
    }
    return db.recordsWithControlCharacters(*info, {column[kNameField], column[kPasswordField]});
}

} // namespace

std::string checkCachePath()
{
    std::string base;
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd *pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.cache";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/stavkomir/checked-tables";
}

TableCheck checkPlayersTable(const DatabaseLocation &location)
{
    TTable table("Table1", location, playersShape());
    table.Open();
    const std::string prefix = table.name() + ": Cannot open table '" + table.where() + "': ";
    // Taken before the records are read: a change meanwhile makes what is
    // remembered stale, never wrong.
    std::unique_ptr<Connection> data;
    try {
        data = openConnection(location);
    } catch (const std::exception &e) {
        throw EDBEngineError(prefix + e.what());
    }
    Connection *const file = location.isServer() ? nullptr : data.get(); // the whole file is checked
    DataFingerprint before;
    try {
        if (const std::optional<TableInfo> info = data->tableInfo(playersShape().table))
            before = data->tableFingerprint(*info);
    } catch (const std::exception &) {
        before = {};
    }
    const TableCheck depth = before.empty() || !cacheHolds(before) ? TableCheck::Full : TableCheck::Remembered;
    if (depth == TableCheck::Full) {
        if (file) {
            // Every race writes the history beside the players: damage
            // anywhere in the file, or another's trigger, fails them all.
            std::string problem;
            try {
                problem = file->dataIntegrityProblem();
            } catch (const DbError &e) {
                problem = e.what();
            }
            if (!problem.empty()) {
                checkIntegrity(table); // names the players table when the damage is there
                throw EDBEngineError(prefix + "the file is damaged (" + problem + ")");
            }
            problem = foreignObjectProblem(*file);
            if (!problem.empty())
                throw EDBEngineError(prefix + problem);
        } else {
            checkIntegrity(table);
        }
        const auto checkRecord = [&](int i) {
            for (const char *field : kCheckedFields) {
                if (fieldReadable(table, field))
                    continue;
                const std::string position = "record " + std::to_string(i + 1);
                const std::string who = fieldReadable(table, kNameField)
                                            ? "player " + fieldLiteral(table, kNameField) + " (" + position + ")"
                                            : position;
                // A password, or its hash, is never shown, even one that cannot be read.
                const std::string value = std::string(field) == kPasswordField
                                              ? std::string("; its value is not shown")
                                              : ": " + fieldLiteral(table, field);
                throw EDBEngineError(prefix + "the " + field + " of " + who + " cannot be read" + value);
            }
        };
        const std::optional<std::vector<int>> suspects =
            location.isServer() ? serverSuspects(*data) : std::nullopt;
        if (suspects) {
            for (int i : *suspects) {
                table.moveTo(i);
                checkRecord(i);
            }
        } else {
            table.forEachRecord(checkRecord);
        }
    }
    if (table.isEmpty())
        throw EDBEngineError(prefix + "its table 'players' has no players");
    const std::string readOnly = readOnlyReason(table);
    if (!readOnly.empty())
        throw EDBEngineError(prefix + readOnly + ", so the results of the races could not be saved");
    if (!before.empty()) {
        try {
            data->trustFingerprint(before);
            // A server's table known as checked need not be asked again: what
            // is remembered of it is what was found before, read or not.
            remember(depth == TableCheck::Remembered && location.isServer() ? before : data->trustedFingerprint());
            // Each of this game's commits from now on is remembered as it
            // happens, so a game that never ends cleanly leaves the file
            // known as it left it.
            setTrustFollower([](const DataFingerprint &now) {
                try {
                    remember(now);
                } catch (...) {
                    // Not remembered: the next start checks in full.
                }
            });
        } catch (const std::exception &) {
            // Not remembered: the next start checks in full.
        }
    }
    // Both connections serve the main window's cursors next.
    keepSpareConnection(std::move(data), location);
    return depth;
}

void rememberPlayersTable(const DatabaseLocation &location) noexcept
{
    if (location.isServer())
        return;
    try {
        remember(openConnection(location)->trustedFingerprint());
    } catch (const std::exception &) {
        // Not remembered: the next start checks in full.
    }
}
