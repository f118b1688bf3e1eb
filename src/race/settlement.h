#pragma once
// The settlement of one player at the finish, through that player's cursor.

#include "core/color.h"
#include "core/money.h"

#include <functional>
#include <string>

class TTable;
class Connection;
class Wait;

struct Settlement {
    Money before = 0;
    Money after = 0;
    bool won = false;
};

// Edit (re-reads the record), compute the new cash from the stake and the
// backed colour, write Cash and Post. Pending changes of the cursor are
// dropped first; a cursor without a current record is refused, so a
// settlement never creates a record. `record` runs inside the same
// transaction as the cash write (for the race history). On any failure the
// pending change is dropped (no record left in edit state or locked) and the
// error is rethrown, so the stored cash stays as it was.
// With a wait, the Edit and the Post wait for what another copy holds
// (TTable::Edit(const Wait &)); `record` may then run more than once, each
// run in a transaction of its own, of which only the last may commit. A
// failure's message then also names the player whose settlement was not
// stored.
Settlement settlePlayer(TTable &table, const std::string &stakeText, const std::string &backedColour, TColor winner,
                        const std::function<void(Connection &, const Settlement &)> &record = {},
                        const Wait *wait = nullptr);
