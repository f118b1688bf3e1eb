#pragma once
// A field's value as the file stores it, and what the table engine makes of
// it: text to show, a literal safe to put in a message, and money.

#include "core/money.h"
#include "db/connection.h"

#include <cstdint>
#include <string>
#include <string_view>

struct StoredValue {
    ValueType type = ValueType::Null;
    std::int64_t i = 0;
    double r = 0;
    std::string s; // text, or a blob's bytes
};

StoredValue columnValue(const Statement &st, int column);
void bindValue(Statement &st, int index, const StoredValue &v);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) without control characters.
bool printableUtf8(std::string_view s);

// The value as text: "" for NULL, numbers as SQLite would print them.
std::string storedText(const StoredValue &v);
// NULL, 42, 1e+300, Inf, 'text' (quotes doubled), or x'DEADBEEF' for a blob
// and for text that is not printable; long values are cut with "...".
std::string storedLiteral(const StoredValue &v);
// A field that holds money in ten-thousandths, as a hand-edited file may
// have it: NULL reads as 0, a REAL is rounded, a TEXT is read as money text
// ("1000.5"). Anything else throws EDatabaseError naming the field.
Money storedMoney(const StoredValue &v, std::string_view field);
