#include "race/settlement.h"

#include "db/table.h"
#include "race/rules.h"

Settlement settlePlayer(TTable &table, const std::string &stakeText, const std::string &backedColour, TColor winner,
                        const std::function<void(SqliteDb &, const Settlement &)> &record)
{
    try {
        table.Edit();
        Settlement s;
        s.before = table.fieldMoney("Cash");
        s.won = backsWinner(backedColour, winner);
        s.after = settle(s.before, stakeText, backedColour, winner);
        table.setFieldMoney("Cash", s.after);
        if (record)
            table.Post([&](SqliteDb &db) { record(db, s); });
        else
            table.Post();
        return s;
    } catch (...) {
        if (table.state() != TTable::State::Browse)
            table.Cancel();
        throw;
    }
}
