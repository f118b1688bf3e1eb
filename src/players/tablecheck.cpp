#include "players/tablecheck.h"

#include "core/errors.h"
#include "db/table.h"
#include "players/schema.h"

void checkPlayersTable(const DatabaseLocation &location)
{
    TTable table("Table1", location, playersShape());
    table.Open();
    const std::string prefix = table.name() + ": Cannot open table '" + table.where() + "': ";
    table.checkIntegrity();
    table.forEachRecord([&](int i) {
        for (const char *field : {"Name", "Password", "Cash"}) {
            if (table.fieldReadable(field))
                continue;
            const std::string position = "record " + std::to_string(i + 1);
            const std::string who = table.fieldReadable("Name")
                                        ? "player " + table.fieldLiteral("Name") + " (" + position + ")"
                                        : position;
            throw EDBEngineError(prefix + "the " + field + " of " + who + " cannot be read: " + table.fieldLiteral(field));
        }
    });
    if (table.rowsInList() == 0)
        throw EDBEngineError(prefix + "its table 'players' has no players");
    const std::string readOnly = table.readOnlyReason();
    if (!readOnly.empty())
        throw EDBEngineError(prefix + readOnly + ", so the results of the races could not be saved");
}
