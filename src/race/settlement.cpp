#include "race/settlement.h"

#include "core/errors.h"
#include "db/connection.h"
#include "db/table.h"
#include "players/fields.h"
#include "race/rules.h"

namespace {

// The settlement's failure as the cursor said it, plus whose money it was:
// the box that reports it is the only word the player gets.
[[noreturn]] void rethrowNaming(const std::string &player)
{
    auto named = [&](const char *message) {
        std::string text = message;
        if (!text.empty() && text.back() != '.')
            text += '.';
        return text + " The result of the race for '" + player + "' was not stored.";
    };
    try {
        throw;
    } catch (const DbError &e) {
        throw DbError(e.kind(), named(e.what()), e.field()); // its kind tells a lost connection
    } catch (const EDBEngineError &e) {
        throw EDBEngineError(named(e.what()));
    } catch (const EDatabaseError &e) {
        throw EDatabaseError(named(e.what()));
    }
}

} // namespace

Settlement settlePlayer(TTable &table, const std::string &stakeText, const std::string &backedColour, TColor winner,
                        const std::function<void(Connection &, const Settlement &)> &record, const Wait *wait)
{
    std::string player;
    try {
        // The settlement writes the cash of the record its row shows and
        // nothing else: a change being typed into the row is dropped, and
        // with no record there is nothing to settle (Edit would start one).
        if (table.state() != TTable::State::Browse)
            table.Cancel();
        if (table.isEmpty())
            throw EDatabaseError(table.name() + ": Cannot perform this operation on an empty dataset");
        player = table.fieldText(kNameField);
        if (wait)
            table.Edit(*wait);
        else
            table.Edit();
        if (table.state() != TTable::State::Edit)
            throw EDatabaseError(table.name() + ": Dataset not in edit mode");
        player = table.fieldText(kNameField); // as Edit re-read it
        Settlement s;
        s.before = table.fieldMoney(kCashField);
        s.won = backsWinner(backedColour, winner);
        s.after = settle(s.before, stakeText, backedColour, winner);
        table.setFieldMoney(kCashField, s.after);
        std::function<void(Connection &)> extra;
        if (record)
            extra = [&](Connection &db) { record(db, s); };
        if (wait)
            table.Post(extra, *wait);
        else
            table.Post(extra);
        return s;
    } catch (...) {
        if (table.state() != TTable::State::Browse)
            table.Cancel();
        if (wait && !player.empty())
            rethrowNaming(player);
        throw;
    }
}
