#include "race/settlement.h"

#include "core/errors.h"
#include "db/table.h"
#include "race/rules.h"

Settlement settlePlayer(TTable &table, const std::string &stakeText, const std::string &backedColour, TColor winner,
                        const std::function<void(Connection &, const Settlement &)> &record)
{
    try {
        // The settlement writes the cash of the record its row shows and
        // nothing else: a change being typed into the row is dropped, and
        // with no record there is nothing to settle (Edit would start one).
        if (table.state() != TTable::State::Browse)
            table.Cancel();
        if (table.isEmpty())
            throw EDatabaseError(table.name() + ": Cannot perform this operation on an empty dataset");
        table.Edit();
        if (table.state() != TTable::State::Edit)
            throw EDatabaseError(table.name() + ": Dataset not in edit mode");
        Settlement s;
        s.before = table.fieldMoney("Cash");
        s.won = backsWinner(backedColour, winner);
        s.after = settle(s.before, stakeText, backedColour, winner);
        table.setFieldMoney("Cash", s.after);
        if (record)
            table.Post([&](Connection &db) { record(db, s); });
        else
            table.Post();
        return s;
    } catch (...) {
        if (table.state() != TTable::State::Browse)
            table.Cancel();
        throw;
    }
}
