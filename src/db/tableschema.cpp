// Reading the table's columns and the statements built on them.
#include "db/tableimpl.h"

// Derives columns, indexes and SQL texts from the table as the database describes it now. The
// order matters: names are settled before fields are looked up, and indexes before the statements
// that use them.
void TTable::Impl::readSchema()
{
    auto found = db->tableInfo(tableName);
    if (!found)
        engineFail("Cannot open table '" + where + "': it has no table '" + tableName + "'");
    info = std::move(*found);
    columns = info.columns;
    // Only the copy in columns takes the shape's spelling; info.columns keeps the one the database
    // gave. A folded "cash" becomes "Cash" when the shape names it so.
    if (info.foldedNames) {
        std::vector<std::string> named = shape.requiredFields;
        named.push_back(shape.uniqueField);
        named.insert(named.end(), shape.moneyFields.begin(), shape.moneyFields.end());
        for (std::string &column : columns)
            for (const std::string &field : named)
                if (!field.empty() && sameName(column, field))
                    column = field;
    }
    for (const std::string &required : shape.requiredFields) {
        if (std::none_of(columns.begin(), columns.end(), [&](const std::string &c) { return sameName(c, required); }))
            engineFail("Cannot open table '" + where + "': its table '" + tableName + "' has no field '" +
                       required + "'");
    }
    // -1 stands for a table without a unique field: checkUnique then returns at once and its two
    // statements are not built.
    uniqueCol = shape.uniqueField.empty() ? -1 : fieldIndex(shape.uniqueField);
    moneyCols.assign(columns.size(), false);
    for (const std::string &money : shape.moneyFields)
        moneyCols[std::size_t(fieldIndex(money))] = true;

    quotedTable = quoteIdentifier(info.name);
    const std::string &id = info.idColumn;
    std::string fields;
    // The list follows the order of columns, so column i is result i in selectRowSql, but i + 1
    // where the id is selected first.
    for (std::size_t i = 0; i < columns.size(); ++i)
        fields += (i ? ", " : "") + sqlName(int(i));
    selectFields = fields;
    selectHomeSql.clear();
    selectRowSql = "SELECT " + fields + " FROM " + quotedTable + " WHERE " + id + " = ?1";
    // Finds the row itself or, if it is gone, the next one: with ids 3 and 7, asking for 5 gives
    // 7, and asking for 8 gives no row.
    selectFromSql = "SELECT " + id + ", " + fields + " FROM " + quotedTable + " WHERE " + id + " >= ?1 ORDER BY " +
                    id + " LIMIT 1";
    selectLastSql = "SELECT " + id + ", " + fields + " FROM " + quotedTable + " ORDER BY " + id + " DESC LIMIT 1";
    selectAllSql = "SELECT " + id + ", " + fields + " FROM " + quotedTable + " ORDER BY " + id;
    list.setTable(quotedTable, id);
    countSql = "SELECT count(*) FROM " + quotedTable;
    deleteSql = "DELETE FROM " + quotedTable + " WHERE " + id + " = ?1";
    existsSql = "SELECT 1 FROM " + quotedTable + " WHERE " + id + " = ?1";
    if (uniqueCol >= 0) {
        uniqueNewSql = "SELECT 1 FROM " + quotedTable + " WHERE " +
                       sqlName(uniqueCol) + " = ?1 LIMIT 1";
        // An updated row must not count as its own duplicate, so its id is left out; a row being
        // inserted has no id to leave out.
        uniqueSql = "SELECT 1 FROM " + quotedTable + " WHERE " + sqlName(uniqueCol) +
                    " = ?1 AND " + id + " <> ?2 LIMIT 1";
    }
}

std::vector<std::string> TTable::fieldNames() const
{
    return d->columns;
}
