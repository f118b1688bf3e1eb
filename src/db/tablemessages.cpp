// Values of the cursor as its messages word them.
#include "db/tablemessages.h"

#include "db/tableimpl.h"

namespace {

std::string capitalised(std::string s)
{
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = char(s[0] - 'a' + 'A');
    return s;
}

} // namespace

void TTable::Impl::lockRefused(std::int64_t rowid, RecordLockSet::Result result) const
{
    // Say whose record it is: the cursor's copy of it, as last read.
    std::string whose = "this record";
    if (cur >= 0 && curId == rowid && uniqueCol >= 0) {
        const Value &name = values[std::size_t(uniqueCol)];
        if ((name.type == Type::Text || name.type == Type::Blob) && !name.s.empty() && printableUtf8(name.s))
            whose = "the record of '" + name.s + "'";
    }
    engineFail("Record locked by another user. " + capitalised(whose) +
               (result == RecordLockSet::Result::HeldHere ? " is being changed in another window of this program."
                                                        : " is held by another copy of the game."));
}

std::string fieldLiteral(const TTable &table, std::string_view field)
{
    const auto *const d = &TTableState::of(table);
    d->requireActive();
    const int col = d->fieldIndex(field);
    return storedLiteral(d->values[std::size_t(col)]);
}
