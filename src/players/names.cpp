/*
 * Stops a post that would store a blank player name, by throwing; records keeping their name pass
 * unread.
 */
#include "players/names.h"

#include "core/errors.h"
#include "db/table.h"
#include "players/fields.h"

#include <string>

void checkPlayerRecord(const TTable &table)
{
    if (table.state() != TTable::State::Insert && !table.fieldChanged(kNameField))
        return;
    const std::string name = table.fieldText(kNameField);
    // An empty name gives npos too.
    if (name.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
        throw EDatabaseError("Имя игрока не может быть пустым");
}
