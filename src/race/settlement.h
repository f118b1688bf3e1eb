#pragma once
// The settlement of one player at the finish, through that player's cursor.

#include "core/color.h"
#include "core/money.h"

#include <functional>
#include <string>

class TTable;
class Connection;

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
Settlement settlePlayer(TTable &table, const std::string &stakeText, const std::string &backedColour, TColor winner,
                        const std::function<void(Connection &, const Settlement &)> &record = {});
