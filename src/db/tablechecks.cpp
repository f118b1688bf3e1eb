// Whether the table is whole, its values readable and its data writable.
#include "db/tablechecks.h"

#include "db/tableimpl.h"

// Judges the state behind a cursor from outside its class: one test weighs a value already held in
// memory, the others ask the connection and the lock set. Each needs an active cursor, and the
// engine's errors come out under the cursor's name.
bool fieldReadable(const TTable &table, std::string_view field)
{
    auto *const d = &TTableState::of(table);
    d->requireActive();
    const int col = d->fieldIndex(field);
    const Value &v = d->values[std::size_t(col)];
    if (d->isMoney(col)) {
        // toMoney rejects a value by throwing, so the exception itself is the answer here.
        try {
            d->toMoney(v, col);
            return true;
        } catch (const EDatabaseError &) {
            return false;
        }
    }
    return (v.type != Type::Text && v.type != Type::Blob) || printableUtf8(v.s);
}

void checkIntegrity(TTable &table)
{
    auto *const d = &TTableState::of(table);
    d->requireActive();
    std::string problem;
    try {
        problem = d->db->integrityProblem(d->info);
    } catch (const DbError &e) {
        // A check that could not be run counts as damage and fails below in the same way.
        problem = e.what();
    }
    if (!problem.empty())
        d->engineFail("Cannot open table '" + d->where + "': its table '" + d->tableName + "' is damaged (" +
                      problem + ")");
}

std::string readOnlyReason(const TTable &table)
{
    auto *const d = &TTableState::of(table);
    d->requireActive();
    std::string reason = d->engine([&] { return d->db->readOnlyReason(d->info); });
    // The lock set is asked only when the connection gives no reason.
    return reason.empty() ? d->locks->readOnlyReason() : reason;
}
