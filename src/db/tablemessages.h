#pragma once
// A cursor's values as its messages word them.

#include <string>
#include <string_view>

class TTable;

// The current record's stored value of the field as a literal that is safe
// to put in a message: NULL, 42, 1e+300, Inf, 'text' (quotes doubled), or
// x'DEADBEEF' for a blob and for text that is not readable; long values are
// cut with "...".
std::string fieldLiteral(const TTable &table, std::string_view field);
