/*
 * Lets a record pass unless its name is new or changed and blank: three spaces throw, " Ann"
 * passes.
 */
#include "players/names.h"

#include "core/errors.h"
#include "db/table.h"

#include <string>

void checkPlayerRecord(const TTable &table)
{
    if (table.state() != TTable::State::Insert && !table.fieldChanged("Name"))
        return;
    const std::string name = table.fieldText("Name");
    if (name.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
        throw EDatabaseError("Имя игрока не может быть пустым");
}
