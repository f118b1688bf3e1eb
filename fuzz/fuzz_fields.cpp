// The field values of a hand-edited "table.db" as the cursor reads them.
//
// Input: one byte choosing the table's schema ('0' the players schema,
// '1' typed columns without constraints, anything else untyped columns), then
// lines, each one value, three values (Name, Password, Cash) to a record:
//   n          NULL
//   i<digits>  INTEGER, an optional '-' and decimal digits, wrapping at 64 bits
//   r<text>    REAL as strtod reads the text ("1e30", "inf", "nan", "0x1p63")
//   R<bytes>   REAL with the bit pattern of the first 8 bytes
//   t<bytes>   TEXT, bytes as they are (invalid UTF-8, NUL included)
//   b<bytes>   BLOB
//   other      TEXT of the whole line
// The records go into a fresh file through SQLite's own API (a record the
// schema refuses is left out) and are read back the same way, so the check
// knows what the file holds after SQLite's type affinity. Then a TTable opens
// the file, visits every record, reads every field as text and as money
// (only EDatabaseError may refuse a value, and only the value the cursor's
// rules refuse), and edits and posts one record, writing back what it read.
#include "check.h"

#include "core/errors.h"
#include "core/money.h"
#include "db/table.h"
#include "db/tablechecks.h"
#include "db/tablemessages.h"
#include "players/schema.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Value {
    int type = SQLITE_NULL;
    std::int64_t i = 0;
    double r = 0;
    std::string s; // TEXT or BLOB bytes
};

using Row = std::vector<Value>; // Name, Password, Cash

const char *const kFields[] = {"Name", "Password", "Cash"};
constexpr int kCash = 2;
constexpr std::size_t kMaxRows = 6;

std::string g_dir;
std::string g_path;

void removeFiles()
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm", "-lock"})
        ::unlink((g_path + suffix).c_str());
}

void cleanUp()
{
    removeFiles();
    ::rmdir(g_dir.c_str());
}

Value decode(std::string_view line)
{
    Value v;
    const char tag = line.empty() ? 'n' : line.front();
    const std::string_view payload = line.empty() ? line : line.substr(1);
    switch (tag) {
    case 'n': break;
    case 'i': {
        std::uint64_t acc = 0;
        const bool negative = !payload.empty() && payload.front() == '-';
        for (char c : payload)
            if (c >= '0' && c <= '9')
                acc = acc * 10 + std::uint64_t(c - '0');
        v.type = SQLITE_INTEGER;
        v.i = std::int64_t(negative ? std::uint64_t(0) - acc : acc);
        break;
    }
    case 'r':
        v.type = SQLITE_FLOAT;
        v.r = std::strtod(std::string(payload).c_str(), nullptr);
        break;
    case 'R': {
        unsigned char bytes[8] = {};
        std::memcpy(bytes, payload.data(), std::min<std::size_t>(8, payload.size()));
        v.type = SQLITE_FLOAT;
        std::memcpy(&v.r, bytes, 8);
        break;
    }
    case 't':
        v.type = SQLITE_TEXT;
        v.s = payload;
        break;
    case 'b':
        v.type = SQLITE_BLOB;
        v.s = payload;
        break;
    default:
        v.type = SQLITE_TEXT;
        v.s = line;
        break;
    }
    return v;
}

void bind(sqlite3_stmt *st, int index, const Value &v)
{
    switch (v.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(st, index, v.i); break;
    case SQLITE_FLOAT: sqlite3_bind_double(st, index, v.r); break;
    case SQLITE_TEXT: sqlite3_bind_text64(st, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8); break;
    case SQLITE_BLOB: sqlite3_bind_blob64(st, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(st, index); break;
    }
}

Value column(sqlite3_stmt *st, int col)
{
    Value v;
    v.type = sqlite3_column_type(st, col);
    switch (v.type) {
    case SQLITE_INTEGER: v.i = sqlite3_column_int64(st, col); break;
    case SQLITE_FLOAT: v.r = sqlite3_column_double(st, col); break;
    case SQLITE_BLOB: {
        const void *p = sqlite3_column_blob(st, col);
        v.s.assign(static_cast<const char *>(p), std::size_t(sqlite3_column_bytes(st, col)));
        break;
    }
    case SQLITE_TEXT: {
        const unsigned char *p = sqlite3_column_text(st, col);
        v.s.assign(reinterpret_cast<const char *>(p), std::size_t(sqlite3_column_bytes(st, col)));
        break;
    }
    default: break;
    }
    return v;
}

void exec(sqlite3 *db, const char *sql)
{
    FUZZ_CHECK(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
}

// Writes the records the schema accepts; returns what the file holds.
std::vector<Row> makeFile(const std::string &schema, const std::vector<Row> &rows)
{
    removeFiles();
    sqlite3 *db = nullptr;
    FUZZ_CHECK(sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK);
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, schema.c_str());
    sqlite3_stmt *insert = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db, "INSERT INTO players (Name, Password, Cash) VALUES (?1, ?2, ?3)", -1, &insert,
                                  nullptr) == SQLITE_OK);
    for (const Row &row : rows) {
        for (int c = 0; c < 3; ++c)
            bind(insert, c + 1, row[std::size_t(c)]);
        const int rc = sqlite3_step(insert);
        FUZZ_CHECK(rc == SQLITE_DONE || (rc & 0xFF) == SQLITE_CONSTRAINT);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);

    std::vector<Row> stored;
    sqlite3_stmt *select = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db, "SELECT Name, Password, Cash FROM players ORDER BY rowid", -1, &select,
                                  nullptr) == SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW)
        stored.push_back({column(select, 0), column(select, 1), column(select, 2)});
    sqlite3_finalize(select);
    FUZZ_CHECK(sqlite3_close(db) == SQLITE_OK);
    return stored;
}

// What the cursor must make of a Cash value; nullopt where it must refuse.
std::optional<Money> expectedCash(const Value &v)
{
    switch (v.type) {
    case SQLITE_NULL: return Money(0);
    case SQLITE_INTEGER: return v.i;
    case SQLITE_FLOAT:
        if (!(v.r >= -0x1p63 && v.r < 0x1p63))
            return std::nullopt;
        return roundMoney(v.r);
    default: return moneyFromText(v.s);
    }
}

template <class F> auto attempt(F &&f) -> std::optional<decltype(f())>
{
    try {
        return f();
    } catch (const EDatabaseError &) {
        return std::nullopt;
    }
}

// What start-up puts in its message about a bad value: printable ASCII
// apart from the text of a readable value, and short whatever the value.
void checkLiteral(TTable &t, const char *field, const Value &v)
{
    const std::string literal = fieldLiteral(t, field);
    // At most 64 characters of text (4 bytes each, quotes doubled) or 64 bytes as hex.
    FUZZ_CHECK(!literal.empty() && literal.size() <= 64 * 4 + 64 + 8);
    const bool quotedText = literal.front() == '\'';
    if (v.type != SQLITE_TEXT)
        FUZZ_CHECK(!quotedText);
    else if (std::string_view(field) != "Cash")
        FUZZ_CHECK(quotedText == fieldReadable(t, field));
    for (unsigned char ch : literal)
        FUZZ_CHECK(ch >= 0x20 && ch != 0x7f && (ch < 0x80 || quotedText));
}

// Reads one record's fields through the cursor and compares with the file.
void checkFields(TTable &t, const Row &row)
{
    for (int c = 0; c < 3; ++c) {
        const Value &v = row[std::size_t(c)];
        checkLiteral(t, kFields[c], v);
        const auto text = attempt([&] { return t.fieldText(kFields[c]); });
        const auto money = attempt([&] { return t.fieldMoney(kFields[c]); });
        // The money field reads as money exactly when start-up finds it readable.
        if (c == kCash)
            FUZZ_CHECK(fieldReadable(t, kFields[c]) == money.has_value());
        if (c == kCash) {
            const auto expected = expectedCash(v);
            FUZZ_CHECK(money == expected);
            if (v.type == SQLITE_NULL)
                FUZZ_CHECK(text == std::string());
            else
                FUZZ_CHECK(expected ? text == moneyToText(*expected) : !text);
            if (v.type == SQLITE_FLOAT && expected)
                FUZZ_CHECK(std::fabs((long double)*expected - (long double)v.r) <= 0.5L);
            continue;
        }
        // Name and Password always read as text.
        FUZZ_CHECK(text.has_value());
        switch (v.type) {
        case SQLITE_NULL: FUZZ_CHECK(text->empty()); break;
        case SQLITE_INTEGER: FUZZ_CHECK(*text == std::to_string(v.i)); break;
        case SQLITE_FLOAT: FUZZ_CHECK(!text->empty()); break;
        default: FUZZ_CHECK(*text == v.s); break;
        }
        // As money they read their text, refused when it is not money text.
        if (v.type == SQLITE_NULL)
            FUZZ_CHECK(money == Money(0));
        else
            FUZZ_CHECK(money == moneyFromText(*text));
    }
}

// rowText of every record and field agrees with fieldText on that record.
void checkRowTexts(TTable &t, const std::vector<Row> &rows, const std::vector<std::vector<std::optional<std::string>>> &texts)
{
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            FUZZ_CHECK(attempt([&] { return t.rowText(int(r), kFields[c]); }) == texts[r][std::size_t(c)]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_fields.XXXXXX";
    FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
    g_dir = templ;
    g_path = g_dir + "/table.db";
    std::atexit(cleanUp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string schema;
    switch (input.front()) {
    case '0': schema = playersSchemaSql(); break;
    case '1': schema = "CREATE TABLE players (Name TEXT, Password TEXT, Cash INTEGER)"; break;
    default: schema = "CREATE TABLE players (Name, Password, Cash)"; break;
    }

    std::vector<Row> rows;
    Row row;
    std::string_view rest = input.substr(1);
    if (!rest.empty() && rest.front() == '\n')
        rest.remove_prefix(1);
    while (!rest.empty() && rows.size() < kMaxRows) {
        const auto nl = rest.find('\n');
        row.push_back(decode(rest.substr(0, nl)));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (row.size() == 3) {
            rows.push_back(row);
            row.clear();
        }
    }
    if (!row.empty() && rows.size() < kMaxRows) {
        row.resize(3);
        rows.push_back(row);
    }

    const std::vector<Row> stored = makeFile(schema, rows);
    const int n = int(stored.size());

    TTable t("Table1", g_path, playersShape());
    t.Open();
    FUZZ_CHECK(t.rowsInList() == n);
    FUZZ_CHECK(t.RecordCount() == n);
    FUZZ_CHECK(t.isEmpty() == (n == 0));

    // Every record, forwards and back, as the grid and the edits read them.
    std::vector<std::vector<std::optional<std::string>>> texts(stored.size());
    for (int i = 0; i < n; ++i) {
        t.moveTo(i);
        FUZZ_CHECK(t.recNo() == i);
        checkFields(t, stored[std::size_t(i)]);
        for (const char *field : kFields)
            texts[std::size_t(i)].push_back(attempt([&] { return t.fieldText(field); }));
    }
    for (int i = n - 1; i >= 0; --i) {
        t.moveTo(i);
        checkRowTexts(t, stored, texts);
    }
    t.First();
    t.Refresh();
    if (n == 0)
        return 0;
    checkFields(t, stored.front());

    // Edit one record and write back what was read (a refused Cash as 0):
    // the file then reads the same, with Cash a plain integer.
    const int k = int(static_cast<unsigned char>(input.back()) % unsigned(n));
    t.moveTo(k);
    t.Edit();
    FUZZ_CHECK(t.state() == TTable::State::Edit);
    const std::string name = t.fieldText("Name");
    const std::string password = t.fieldText("Password");
    const Money cash = attempt([&] { return t.fieldMoney("Cash"); }).value_or(0);
    t.setFieldText("Password", password);
    t.setFieldMoney("Cash", cash);
    t.Post();
    FUZZ_CHECK(t.state() == TTable::State::Browse);
    t.Refresh();
    FUZZ_CHECK(t.recNo() == k);
    FUZZ_CHECK(t.fieldText("Name") == name);
    FUZZ_CHECK(t.fieldText("Password") == password);
    FUZZ_CHECK(t.fieldMoney("Cash") == cash);
    FUZZ_CHECK(t.fieldText("Cash") == moneyToText(cash));
    // The other records are untouched.
    for (int i = 0; i < n; ++i) {
        if (i == k)
            continue;
        t.moveTo(i);
        checkFields(t, stored[std::size_t(i)]);
    }
    t.Close();
    return 0;
}
