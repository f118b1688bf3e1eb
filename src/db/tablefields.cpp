// Fields of the current record by name, and money in them.
#include "db/tableimpl.h"

// Turns the current record's stored values into text or Money and back. Reads pass through textOf
// and toMoney; writes build a Value to suit the column, an integer for money and text otherwise,
// and hand it to set, which checks the state and marks the column changed.
Money TTable::Impl::toMoney(const Value &v, int col) const
{
    const std::string &field = columns[std::size_t(col)];
    if (isMoney(col)) {
        try {
            return storedMoney(v, field);
        } catch (const EDatabaseError &e) {
            // Thrown again through fail so that the message begins with the cursor's name.
            fail(e.what());
        }
    }
    // Outside money columns NULL counts as 0; other values must parse as an amount or the call
    // fails.
    if (v.type == Type::Null)
        return 0;
    const std::string text = storedText(v);
    if (auto m = moneyFromText(text))
        return *m;
    fail("'" + text + "' is not a valid value for field '" + field + "'");
}

std::string TTable::Impl::textOf(const Value &v, int col) const
{
    if (v.type == Type::Null)
        return {};
    if (isMoney(col))
        return moneyToText(toMoney(v, col));
    return storedText(v);
}

void TTable::Impl::set(std::string_view field, Value v)
{
    requireActive();
    const int col = fieldIndex(field);
    // Checked before anything is stored, so a refused write leaves the record and its flags as
    // they were.
    if (state != State::Edit && state != State::Insert)
        fail("Dataset not in edit or insert mode");
    values[std::size_t(col)] = std::move(v);
    // Marked even when the new value equals the old one.
    changed[std::size_t(col)] = true;
    modified = true;
    // Makes operation() notify the listeners when the setter ends.
    dirty = true;
}

std::string TTable::fieldText(std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    return d->textOf(d->values[std::size_t(col)], col);
}

Money TTable::fieldMoney(std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    return d->toMoney(d->values[std::size_t(col)], col);
}

void TTable::setFieldText(std::string_view field, const std::string &text)
{
    d->operation([&] {
        d->requireActive();
        const int col = d->fieldIndex(field);
        Value v;
        if (d->isMoney(col)) {
            // Empty text in a money column is not parsed: v is stored as constructed.
            if (!text.empty()) {
                const auto m = moneyFromText(text);
                if (!m)
                    d->fail("'" + text + "' is not a valid value for field '" + d->columns[std::size_t(col)] + "'");
                v.type = Type::Integer;
                v.i = *m;
            }
        } else {
            v.type = Type::Text;
            v.s = text;
        }
        d->set(field, std::move(v));
    });
}

void TTable::setFieldMoney(std::string_view field, Money value)
{
    d->operation([&] {
        d->requireActive();
        const int col = d->fieldIndex(field);
        Value v;
        if (d->isMoney(col)) {
            v.type = Type::Integer;
            v.i = value;
        } else {
            // A text column gets the amount as moneyToText writes it; toMoney parses it again on
            // reading.
            v.type = Type::Text;
            v.s = moneyToText(value);
        }
        d->set(field, std::move(v));
    });
}

bool TTable::modified() const
{
    return d->modified;
}

bool TTable::fieldChanged(std::string_view field) const
{
    d->requireActive();
    return d->changed[std::size_t(d->fieldIndex(field))];
}
