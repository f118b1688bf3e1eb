// Statements on a server: ?n parameters sent as $n, results read as the
// connection's Statement.
#include "db/postgres.h"

#include "db/libpq.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Type oids of the built-in types (pg_type.h, fixed since long ago).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// ?1 -> $1 outside quotes and comments; a bare ? takes the next number.
std::string dollarParameters(const std::string &sql, int &count)
{
    std::string out;
    out.reserve(sql.size());
    count = 0;
    int next = 1;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A doubled quote needs no case of its own: 'it''s ?' is copied as two quoted pieces
            // back to back, and the ? stays inside the second. A quote left open runs to the end
            // of the text.
            const std::size_t end = sql.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? sql.size() : end + 1;
            out.append(sql, i, stop - i);
            i = stop - 1;
            continue;
        }
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            const std::size_t stop = end == std::string::npos ? sql.size() : end;
            out.append(sql, i, stop - i);
            i = stop - 1;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        int number = 0;
        while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9')
            number = number * 10 + (sql[j++] - '0');
        if (j == i + 1)
            number = next;
        next = number + 1;
        // The highest number sets the count, not how many marks there are: "a = ? AND b = ?3 AND c
        // = ?" becomes $1, $3 and $4 with count 4, while a number used twice shares one slot.
        count = std::max(count, number);
        out += '$' + std::to_string(number);
        i = j - 1;
    }
    return out;
}

} // namespace

PgStatement::PgStatement(PgConnection &db, const std::string &sql, std::string name)
    : m_db(db), m_name(std::move(name))
{
    // Converted first, as this also fills m_paramCount, which sizes the slots below. A slot never
    // bound goes to the server as NULL.
    m_sql = dollarParameters(sql, m_paramCount);
    m_values.resize(std::size_t(m_paramCount));
    m_bound.assign(std::size_t(m_paramCount), false);
}

PgStatement::~PgStatement()
{
    libpq().PQclear(m_result);
}

// Indexes start at 1. The text is copied because execute() points into m_values only when the
// statement runs; a result already held stays as it is.
PgStatement &PgStatement::bindText(int index, std::string_view value)
{
    if (index < 1 || index > m_paramCount)
        throw DbError(DbError::Kind::Other, "column index out of range");
    m_values[std::size_t(index - 1)] = std::string(value);
    m_bound[std::size_t(index - 1)] = true;
    return *this;
}

PgStatement &PgStatement::bindInt64(int index, std::int64_t value)
{
    return bindText(index, std::to_string(value));
}

PgStatement &PgStatement::bindDouble(int index, double value)
{
    char text[32];
    // 17 significant digits bring the same double back: 0.1 goes out as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return bindText(index, text);
}

PgStatement &PgStatement::bindNull(int index)
{
    if (index < 1 || index > m_paramCount)
        throw DbError(DbError::Kind::Other, "column index out of range");
    m_values[std::size_t(index - 1)].clear();
    // The flag makes the NULL, not the empty text: bindText with an empty value still sends an
    // empty string.
    m_bound[std::size_t(index - 1)] = false;
    return *this;
}

// Runs the statement when no result is held, then only moves m_row. With two rows the calls give
// true, true, false, and false again until reset(). If execute() throws, m_result stays null and
// the next call runs it again.
bool PgStatement::step()
{
    if (!m_result) {
        m_result = m_db.execute(*this);
        m_row = 0;
    } else if (m_row < libpq().PQntuples(m_result)) {
        // A result that came through execWaiting starts with m_row at -1, so this brings it to row
        // 0.
        ++m_row;
    }
    return m_row < libpq().PQntuples(m_result);
}

// The bindings go too and must be made again; m_preparedIn is left alone, so a statement prepared
// on the server is still used.
void PgStatement::reset() noexcept
{
    libpq().PQclear(m_result);
    m_result = nullptr;
    m_row = -1;
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        m_values[i].clear();
        m_bound[i] = false;
    }
}

int PgStatement::columnCount() const
{
    return m_result ? libpq().PQnfields(m_result) : 0;
}

PgStatement::Type PgStatement::columnType(int column) const
{
    if (libpq().PQgetisnull(m_result, m_row, column))
        return Type::Null;
    switch (libpq().PQftype(m_result, column)) {
    case kBool:
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return Type::Integer;
    case kFloat4:
    case kFloat8:
    case kNumeric: return Type::Real;
    case kBytea: return Type::Blob;
    default: return Type::Text;
    }
}

std::int64_t PgStatement::columnInt64(int column) const
{
    const char *text = libpq().PQgetvalue(m_result, m_row, column);
    switch (columnType(column)) {
    case Type::Null: return 0;
    case Type::Integer:
        // The server writes a boolean as t or f, which strtoll would read as 0.
        if (libpq().PQftype(m_result, column) == kBool)
            return text[0] == 't' ? 1 : 0;
        return std::strtoll(text, nullptr, 10);
    case Type::Real: return std::int64_t(std::strtod(text, nullptr));
    default: return std::strtoll(text, nullptr, 10);
    }
}

double PgStatement::columnDouble(int column) const
{
    // Through columnInt64 so that a boolean t gives 1 here too.
    if (columnType(column) == Type::Integer)
        return double(columnInt64(column));
    return std::strtod(libpq().PQgetvalue(m_result, m_row, column), nullptr);
}

std::string PgStatement::columnText(int column) const
{
    if (libpq().PQgetisnull(m_result, m_row, column))
        return {};
    const char *text = libpq().PQgetvalue(m_result, m_row, column);
    if (libpq().PQftype(m_result, column) == kBytea) {
        // A bytea arrives as escaped text. The decoded bytes may hold zeros, hence the explicit
        // size, and libpq's own buffer must go back through PQfreemem.
        std::size_t size = 0;
        unsigned char *bytes = libpq().PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        if (!bytes)
            return {};
        std::string out(reinterpret_cast<const char *>(bytes), size);
        libpq().PQfreemem(bytes);
        return out;
    }
    return std::string(text, std::size_t(libpq().PQgetlength(m_result, m_row, column)));
}
