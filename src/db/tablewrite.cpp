// The statements a Post runs, and the unique field's rule.
#include "db/tableimpl.h"

// Fails when another row already holds the unique field's new value. exceptRowid is the row being
// updated and is ignored when inserting.
void TTable::Impl::checkUnique(std::int64_t exceptRowid, bool inserting)
{
    // An unchanged value needs no query, and NULL may repeat, as under an SQL UNIQUE constraint.
    if (uniqueCol < 0 || !changed[std::size_t(uniqueCol)] || values[std::size_t(uniqueCol)].type == Type::Null)
        return;
    // Files whose table lacks the UNIQUE constraint get the same rule.
    StatementScope st(db->cached(inserting ? uniqueNewSql : uniqueSql));
    bindValue(*st, 1, values[std::size_t(uniqueCol)]);
    // uniqueNewSql has no ?2, so the id is bound only for an update.
    if (!inserting)
        st->bindInt64(2, exceptRowid);
    if (st->step())
    {
        std::string message = shape.uniqueMessage;
        // Only the first %1 is replaced; a message without one is used as it stands.
        if (const auto at = message.find("%1"); at != std::string::npos)
            message.replace(at, 2, values[std::size_t(uniqueCol)].s);
        engineFail("Key violation: " + message);
    }
}

// Column indexes in ascending order. The SQL builders number their parameters by position in this
// list, so write must bind from the same list.
std::vector<int> TTable::Impl::changedColumns() const
{
    std::vector<int> cols;
    for (std::size_t i = 0; i < changed.size(); ++i)
        if (changed[i])
            cols.push_back(int(i));
    return cols;
}

// For columns 0 and 2 the values are ?1 and ?2 and the row id is ?3. cols must not be empty, or
// SET would have nothing after it; write sees to that.
std::string TTable::Impl::updateSql(const std::vector<int> &cols) const
{
    std::string sql = "UPDATE " + quotedTable + " SET ";
    for (std::size_t k = 0; k < cols.size(); ++k)
        sql += (k ? ", " : "") + sqlName(cols[k]) + " = ?" + std::to_string(k + 1);
    return sql + " WHERE " + info.idColumn + " = ?" + std::to_string(cols.size() + 1);
}

std::string TTable::Impl::insertSql(const std::vector<int> &cols) const
{
    // An INSERT with an empty column list is not valid in SQLite, so a record with nothing set
    // takes this form. Below, columns left out get their defaults too.
    if (cols.empty())
        return "INSERT INTO " + quotedTable + " DEFAULT VALUES" + db->returningId(info.idColumn);
    std::string names, params;
    for (std::size_t k = 0; k < cols.size(); ++k) {
        names += (k ? ", " : "") + sqlName(cols[k]);
        params += (k ? ", ?" : "?") + std::to_string(k + 1);
    }
    return "INSERT INTO " + quotedTable + " (" + names + ") VALUES (" + params + ")" +
           db->returningId(info.idColumn);
}

// Inserts a row or updates lockedRow, with the unique check run first in both cases. newRowid is
// set only by an insert.
void TTable::Impl::write(bool inserting, const std::vector<int> &cols, std::int64_t &newRowid)
{
    if (inserting) {
        checkUnique(0, true);
        StatementScope st(db->cached(insertSql(cols)));
        for (std::size_t k = 0; k < cols.size(); ++k)
            bindValue(*st, int(k + 1), values[std::size_t(cols[k])]);
        // A step past the end would run an SQLite statement again.
        if (st->step()) {
            newRowid = st->columnInt64(0);
            st->run();
        } else {
            // No row came back, so the id is taken from the connection, before another insert on
            // it can replace that id.
            newRowid = db->lastInsertRowId();
        }
    } else if (!cols.empty()) {
        checkUnique(lockedRow, false);
        StatementScope st(db->cached(updateSql(cols)));
        for (std::size_t k = 0; k < cols.size(); ++k)
            bindValue(*st, int(k + 1), values[std::size_t(cols[k])]);
        st->bindInt64(int(cols.size() + 1), lockedRow);
        st->run();
        // An UPDATE that matches no row is not an error in SQL; the count is what shows that the
        // row has gone.
        if (db->changes() == 0)
            fail("Record/key deleted");
    } else {
        // With nothing changed there is nothing to write, but a deleted row must still be reported
        // as it is for a real update.
        StatementScope st(db->cached(existsSql));
        st->bindInt64(1, lockedRow);
        if (!st->step())
            fail("Record/key deleted");
    }
}
