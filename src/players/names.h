#pragma once
// What a player's record must hold beyond what the table's schema asks.

class TTable;

// The Post check of every cursor that adds or renames players: a record
// being inserted, or whose Name was changed, must have a Name that is not
// empty once blanks are trimmed. Throws EDatabaseError with the message
// shown to the player.
void checkPlayerRecord(const TTable &table);
