#include "players/tablecheck.h"

#include "core/errors.h"
#include "db/table.h"

void checkPlayersTable(const std::string &fileName)
{
    TTable table("Table1", fileName);
    table.Open();
    const std::string prefix = table.name() + ": Cannot open table '" + fileName + "': ";
    table.checkIntegrity();
    for (int i = 0; i < table.rowCount(); ++i) {
        table.moveTo(i);
        const std::string position = "record " + std::to_string(i + 1);
        const bool nameReadable = table.fieldReadable("Name");
        const std::string who = nameReadable ? "player " + table.fieldLiteral("Name") + " (" + position + ")" : position;
        for (const char *field : {"Name", "Password", "Cash"}) {
            if (!table.fieldReadable(field))
                throw EDBEngineError(prefix + "the " + field + " of " + who +
                                     " cannot be read: " + table.fieldLiteral(field));
        }
    }
    if (table.rowCount() == 0)
        throw EDBEngineError(prefix + "its table 'players' has no players");
    const std::string readOnly = table.readOnlyReason();
    if (!readOnly.empty())
        throw EDBEngineError(prefix + readOnly + ", so the results of the races could not be saved");
}
