// The server's catalogue: its tables, their columns and the types it keeps in them, the
// role's rights, and a table's fingerprint with the count of other programs' writes.
#include "db/postgres.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The LEFT JOIN gives one row per live column, in attnum order, and repeats the table's oid and
// name on each of them. Returns nullopt when no visible table matches in any case, and throws when
// one matches but has no identity column. With both Horses and horses present, asking for horses
// takes the exact one, because the comparison with ?1 sorts true first.
std::optional<TableInfo> PgConnection::tableInfo(const std::string &table)
{
    TableInfo info;
    // The exact spelling first, then any other case; the table and its
    // columns in one round trip.
    StatementScope st(cached("SELECT c.oid, c.relname, a.attname, a.attidentity FROM pg_catalog.pg_class c "
                             "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
                             "AND NOT a.attisdropped "
                             "WHERE c.oid = (SELECT t.oid FROM pg_catalog.pg_class t "
                             "WHERE lower(t.relname) = lower(?1) AND t.relkind IN ('r', 'p') "
                             "AND pg_catalog.pg_table_is_visible(t.oid) "
                             "ORDER BY t.relname = ?1 DESC, t.relname LIMIT 1) ORDER BY a.attnum"));
    st->bindText(1, table);
    bool found = false;
    for (; st->step(); found = true) {
        if (!found) {
            info.key = st->columnInt64(0);
            info.name = st->columnText(1);
            info.foldedNames = true;
        }
        // The LEFT JOIN still gives such a table one row, with a null attname. The loop's
        // increment runs after this continue and sets found, so the caller gets the identity
        // column error below and not nullopt.
        if (st->columnType(2) == Statement::Type::Null)
            continue; // a table without columns
        const std::string name = st->columnText(2);
        // attidentity is an empty string for an ordinary column. The identity column is kept
        // already quoted, ready to be put into SQL, while the names in columns stay raw and must
        // be quoted wherever they are used. A second identity column would count as an ordinary
        // field.
        if (info.idColumn.empty() && !st->columnText(3).empty())
            info.idColumn = quoteIdentifier(name);
        else
            info.columns.push_back(name);
    }
    if (!found)
        return std::nullopt;
    if (info.idColumn.empty())
        throw DbError(DbError::Kind::Other, "its table '" + info.name +
                                                "' has no identity column to keep the order of its records");
    return info;
}

// The name must match in exact case here, unlike in tableInfo. Relkinds r and p are ordinary and
// partitioned tables, so a view of that name does not count.
bool PgConnection::hasTable(const std::string &table)
{
    StatementScope st(cached("SELECT 1 FROM pg_catalog.pg_class c WHERE c.relname = ?1 "
                             "AND c.relkind IN ('r', 'p') AND pg_catalog.pg_table_is_visible(c.oid)"));
    st->bindText(1, table);
    return st->step();
}

std::vector<std::string> PgConnection::missingTables(const std::vector<std::string> &tables)
{
    // The names as one text[] literal, each quoted.
    std::string list = "{";
    // Quotes and backslashes are escaped so that each name stays one array element: the names a"b
    // and c become {"a\"b","c"}. An empty input gives {}, which unnests to no rows, so nothing is
    // reported missing.
    for (const std::string &table : tables) {
        list += list.size() > 1 ? ",\"" : "\"";
        for (char c : table) {
            if (c == '"' || c == '\\')
                list += '\\';
            list += c;
        }
        list += '"';
    }
    list += "}";
    // WITH ORDINALITY numbers the names as they were passed, so the missing ones come back in the
    // caller's order.
    StatementScope st(cached("SELECT u.name FROM unnest(?1::text[]) WITH ORDINALITY AS u(name, place) "
                             "WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_class c WHERE c.relname = u.name "
                             "AND c.relkind IN ('r', 'p') AND pg_catalog.pg_table_is_visible(c.oid)) "
                             "ORDER BY u.place"));
    st->bindText(1, list);
    std::vector<std::string> missing;
    while (st->step())
        missing.push_back(st->columnText(0));
    return missing;
}

bool PgConnection::hasColumn(const std::string &table, const std::string &column)
{
    // A column found stays for the session (the game only ever adds
    // columns to a server's tables), so a settlement asks once, not after
    // every race. One missing is asked again: an upgrade may add it.
    if (m_columnsFoundIn != m_generation) {
        // A new connection may reach a server in another state, so what was found over the old one
        // is dropped before the lookup.
        m_columnsFound.clear();
        m_columnsFoundIn = m_generation;
    }
    if (m_columnsFound.count({table, column}))
        return true;
    StatementScope st(cached("SELECT 1 FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c "
                             "ON c.oid = a.attrelid WHERE pg_catalog.pg_table_is_visible(c.oid) AND NOT a.attisdropped "
                             "AND c.relname = ?1 AND a.attname = ?2"));
    st->bindText(1, table).bindText(2, column);
    if (!st->step())
        return false;
    m_columnsFound.emplace(table, column);
    return true;
}

// format_type without a type modifier leaves out the length, so a varchar(20) column reads as
// plain character varying and counts as Text. An unknown table or column, or a column of another
// type, gives nullopt.
std::optional<ValueType> PgConnection::enforcedType(const TableInfo &table, const std::string &column)
{
    StatementScope st(cached("SELECT pg_catalog.format_type(a.atttypid, NULL) FROM pg_catalog.pg_attribute a "
                             "WHERE a.attrelid = pg_catalog.to_regclass(?1) AND a.attname = ?2 "
                             "AND NOT a.attisdropped"));
    // to_regclass parses its argument as SQL would, folding an unquoted name to lower case, so the
    // table name must be quoted. The column is compared as a plain value and is bound as it is.
    st->bindText(1, quoteIdentifier(table.name)).bindText(2, column);
    if (!st->step())
        return std::nullopt;
    const std::string type = st->columnText(0);
    if (type == "bigint" || type == "integer" || type == "smallint")
        return ValueType::Integer;
    if (type == "text" || type == "character varying")
        return ValueType::Text;
    return std::nullopt;
}

// Returns zero-based positions in identity order, not ids: with ids 3, 7 and 9 and a match in 9,
// two records have a smaller id, so the result is 2. columns must name at least one column, since
// the WHERE clause is built from them.
std::optional<std::vector<int>> PgConnection::recordsWithControlCharacters(const TableInfo &table,
                                                                           const std::vector<std::string> &columns)
{
    {
        StatementScope encoding(cached("SELECT pg_catalog.current_setting('server_encoding')"));
        if (!encoding->step() || encoding->columnText(0) != "UTF8")
            return std::nullopt;
    }
    const std::string name = quoteIdentifier(table.name);
    const std::string &id = table.idColumn;
    std::string holds;
    // All columns share ?1, so one bind serves them all. A null field matches nothing and does not
    // hide a match in another column.
    for (const std::string &column : columns)
        holds += (holds.empty() ? "a." : " OR a.") + quoteIdentifier(column) + " ~ ?1";
    StatementScope st(cached("SELECT (SELECT count(*) FROM " + name + " b WHERE b." + id + " < a." + id + ") FROM " +
                             name + " a WHERE " + holds + " ORDER BY a." + id));
    // The doubled backslashes leave the \x escapes for the server's regular expression to read.
    // Tab and line breaks fall in the range too; the zero byte is left out because PostgreSQL text
    // cannot hold it.
    st->bindText(1, "[\\x01-\\x1f\\x7f]");
    std::vector<int> positions;
    while (st->step())
        positions.push_back(int(st->columnInt64(0)));
    return positions;
}

namespace {
// The body of the function that counts other programs' writes to a table.
std::string outsideWriteBody(const std::string &table)
{
    // This text is used twice: countOutsideWritesSql creates the function with it and
    // tableFingerprint compares it with the stored source. Changing even a space here leaves
    // tables set up earlier without a fingerprint. In a session that never set the variable,
    // current_setting gives null, which IS DISTINCT FROM still counts as another program; a plain
    // <> would skip it.
    return "\nBEGIN\n"
           "  IF current_setting('stavkomir.writer', true) IS DISTINCT FROM 'game' THEN\n"
           "    UPDATE " + quoteIdentifier(table + "_outside_writes") + " SET Writes = Writes + 1;\n"
           "  END IF;\n"
           "  RETURN NULL;\n"
           "END\n";
}

// What a fingerprint may hold (tablecheck's cache takes no other bytes).
bool plainToken(const std::string &text)
{
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0;
    });
}
} // namespace

std::string PgConnection::countOutsideWritesSql(const std::string &table, const std::string &reader) const
{
    // The statements build on each other and must run in this order. The search path is fixed in
    // the function because its body names the count table without a schema and runs in sessions
    // with other paths. The trigger fires per statement, so an UPDATE of 500 rows adds 1, and so
    // does one that matches no row.
    const std::string counts = quoteIdentifier(table + "_outside_writes"),
                      function = quoteIdentifier(table + "_outside_write"), on = quoteIdentifier(table);
    // The function runs with its owner's rights, so a writer needs none on the count.
    return "CREATE TABLE " + counts + " (Token text NOT NULL, Writes bigint NOT NULL);\n"
           "INSERT INTO " + counts + " VALUES (replace(gen_random_uuid()::text, '-', ''), 0);\n"
           "CREATE FUNCTION " + function + "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
           "SET search_path FROM CURRENT AS $$" + outsideWriteBody(table) + "$$;\n"
           "CREATE TRIGGER " + function + " AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + on +
           " FOR EACH STATEMENT EXECUTE FUNCTION " + function + "();\n"
           "ALTER TABLE " + on + " ENABLE ALWAYS TRIGGER " + function + ";\n"
           "GRANT SELECT ON " + counts + " TO " + quoteIdentifier(reader) + ";\n";
}

DataFingerprint PgConnection::tableFingerprint(const TableInfo &table)
{
    const std::string counts = table.name + "_outside_writes", function = table.name + "_outside_write";
    std::string definition;
    {
        // tgtype 60: for each statement, after INSERT, DELETE, UPDATE and TRUNCATE.
        StatementScope st(cached(
            "SELECT c.xmin::text, pg_catalog.current_setting('server_encoding'), "
            "(SELECT pg_catalog.string_agg(a.attname || ' ' || a.atttypid || ' ' || a.attcollation || ' ' || "
            "a.attnotnull || ' ' || a.attisdropped || ' ' || a.xmin::text, ',' ORDER BY a.attnum) "
            "FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0), "
            "(SELECT pg_catalog.string_agg(t.tgname || ' ' || t.tgenabled::text || ' ' || t.tgfoid || ' ' || "
            "t.xmin::text || ' ' || p.xmin::text, ',' ORDER BY t.tgname) "
            "FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_proc p ON p.oid = t.tgfoid WHERE t.tgrelid = c.oid), "
            "(SELECT t.tgenabled = 'A' AND t.tgtype = 60 AND t.tgqual IS NULL AND "
            "pg_catalog.cardinality(t.tgattr::int2[]) = 0 AND p.prosecdef AND p.prosrc = ?2 "
            "FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_proc p ON p.oid = t.tgfoid "
            "WHERE t.tgrelid = c.oid AND t.tgname = ?3), "
            "pg_catalog.to_regclass(?4) IS NOT NULL "
            "FROM pg_catalog.pg_class c WHERE c.oid = ?1"));
        st->bindInt64(1, table.key).bindText(2, outsideWriteBody(table.name)).bindText(3, function);
        st->bindText(4, quoteIdentifier(counts));
        // Column 4 says whether the trigger and its function are as expected, column 5 whether the
        // count table exists. The second must hold before the next query, which would fail on a
        // missing table.
        if (!st->step() || st->columnInt64(4) != 1 || st->columnInt64(5) != 1)
            return {};
        for (int i = 0; i < 4; ++i)
            definition += st->columnText(i) + "|";
    }
    StatementScope st(cached("SELECT Token, Writes FROM " + quoteIdentifier(counts)));
    if (!st->step())
        return {};
    const std::string token = st->columnText(0), writes = st->columnText(1);
    // The count table must hold exactly one row; a second one makes the count ambiguous and gives
    // no fingerprint. Both values are copied out before this further step.
    if (st->step() || !plainToken(token) || !plainToken(writes))
        return {};
    // Sixteen hex digits and the terminating zero. The cast prints a negative hash as its bit
    // pattern, so -1 becomes sixteen f's.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(textHash(definition)));
    // With token ab12, table key 16420 and 7 writes, the parts are pg:ab12:16420 and 7: followed
    // by the hash. The first tells which table it is, the second changes with its content or
    // definition.
    DataFingerprint fingerprint{"pg:" + token + ":" + std::to_string(table.key), writes + ":" + hash};
    m_fingerprinted = {table, fingerprint};
    return fingerprint;
}

void PgConnection::trustFingerprint(const DataFingerprint &now)
{
    // The game's own writes leave the count as it is: there is nothing to
    // carry on from commit to commit.
    m_trustedTable.reset();
    m_trusted = {};
    // Only the fingerprint tableFingerprint made last on this connection can be trusted, since the
    // table it belongs to is known from there. Any other value leaves nothing trusted.
    if (m_fingerprinted && m_fingerprinted->second == now && !now.empty()) {
        m_trustedTable = m_fingerprinted->first;
        m_trusted = now;
    }
}

// Asks the server again on each call and returns the fingerprint only while it still equals the
// trusted one. A mismatch gives an empty result but keeps the trusted value for later calls.
DataFingerprint PgConnection::trustedFingerprint()
{
    if (m_trusted.empty() || !m_trustedTable)
        return {};
    const DataFingerprint now = tableFingerprint(*m_trustedTable);
    return now == m_trusted ? now : DataFingerprint{};
}

std::string PgConnection::readOnlyReason(const TableInfo &table)
{
    StatementScope st(cached("SELECT pg_catalog.has_table_privilege(?1::oid, 'UPDATE'), "
                             "pg_catalog.current_setting('transaction_read_only'), current_user"));
    st->bindInt64(1, table.key);
    if (!st->step())
        return {};
    // Checked before the role's rights, as a server that takes no writes, such as a standby,
    // refuses them whatever the role may do. An empty string means that the table can be changed.
    if (st->columnText(1) == "on")
        return "the server " + m_where + " takes no changes (it is read-only)";
    if (st->columnInt64(0) != 1)
        return "the role '" + st->columnText(2) + "' may not change the table '" + table.name + "' on the server " +
               m_where;
    return {};
}
