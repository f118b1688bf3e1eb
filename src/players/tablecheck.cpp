#include "players/tablecheck.h"

#include "core/errors.h"
#include "db/connection.h"
#include "db/table.h"
#include "players/schema.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *const kCheckedFields[] = {"Name", "Password", "Cash"};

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

// The entries of the cache file; none when it is missing, unreadable or in
// any way not as this program writes it.
std::vector<CacheEntry> readCache(const std::string &path)
{
    std::vector<CacheEntry> entries;
    if (path.empty())
        return entries;
    std::FILE *file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return entries;
    std::string text(kCacheMaxBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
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

// Writes the whole file anew beside it and renames it into place, so that
// a reader sees the old file or the new one; a failure leaves the old.
void writeCache(const std::string &path, const std::vector<CacheEntry> &entries)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!makeFolder(folder.substr(0, folder.rfind('/'))) || !makeFolder(folder))
        return;
    std::string text = std::string(kCacheHeader) + "\n";
    for (const CacheEntry &entry : entries)
        text += entry.rules + " " + entry.source + " " + entry.state + "\n";
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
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
    std::unique_ptr<Connection> file;
    DataFingerprint before;
    if (!location.isServer()) {
        try {
            file = openConnection(location);
            before = file->fingerprint();
        } catch (const std::exception &) {
            before = {};
        }
    }
    const TableCheck depth = before.empty() || !cacheHolds(before) ? TableCheck::Full : TableCheck::Remembered;
    if (depth == TableCheck::Full) {
        table.checkIntegrity();
        table.forEachRecord([&](int i) {
            for (const char *field : kCheckedFields) {
                if (table.fieldReadable(field))
                    continue;
                const std::string position = "record " + std::to_string(i + 1);
                const std::string who = table.fieldReadable("Name")
                                            ? "player " + table.fieldLiteral("Name") + " (" + position + ")"
                                            : position;
                // A password, or its hash, is never shown, even one that cannot be read.
                const std::string value = std::string(field) == "Password" ? std::string("; its value is not shown")
                                                                          : ": " + table.fieldLiteral(field);
                throw EDBEngineError(prefix + "the " + field + " of " + who + " cannot be read" + value);
            }
        });
    }
    if (table.isEmpty())
        throw EDBEngineError(prefix + "its table 'players' has no players");
    const std::string readOnly = table.readOnlyReason();
    if (!readOnly.empty())
        throw EDBEngineError(prefix + readOnly + ", so the results of the races could not be saved");
    if (!before.empty()) {
        try {
            file->trustFingerprint(before);
            remember(file->trustedFingerprint());
        } catch (const std::exception &) {
            // Not remembered: the next start checks in full.
        }
    }
    // Both connections serve the main window's cursors next.
    keepSpareConnection(std::move(file), location);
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
