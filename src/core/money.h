#pragma once
// Money: a signed 64-bit count of ten-thousandths (1000 is 10000000).
// Never a double in storage; the one place that turns it into text and back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Money = std::int64_t;

inline constexpr Money kMoneyScale = 10000;

constexpr Money moneyFromUnits(std::int64_t units) { return units * kMoneyScale; }

// "1000", "1020", "-899", "1000.5", "0.0001": a plain number, no trailing zeros.
std::string moneyToText(Money m);

// The inverse of moneyToText: an optional '-', digits, an optional '.' and
// up to four decimals. nullopt for anything else or a value that does not fit.
std::optional<Money> moneyFromText(std::string_view text);

// Rounds an extended-precision count of ten-thousandths to the nearest Money,
// an exact half to the even neighbour. Throws ERangeError when it does not fit.
Money roundMoney(long double value);
