/*
 * Converts amounts between a count of ten-thousandths and decimal text, and rounds a long double
 * to such a count. Text is printed and parsed in integer arithmetic alone, so what moneyToText
 * prints reads back as the same Money. Bad text yields nullopt, while a rounded value out of range
 * throws.
 */
#include "core/money.h"

#include "core/errors.h"
#include "core/rounding.h"

#include <cmath>
#include <limits>

std::string moneyToText(Money m)
{
    // Work on the magnitude as unsigned so INT64_MIN does not overflow.
    const bool negative = m < 0;
    const std::uint64_t mag = negative ? std::uint64_t(0) - std::uint64_t(m) : std::uint64_t(m);
    std::string text = std::to_string(mag / kMoneyScale);
    std::uint64_t frac = mag % kMoneyScale;
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        // The zeros hold the decimal place: 10005 leaves frac 5, padded to "0005", and prints as
        // "1.0005".
        digits.insert(0, 4 - digits.size(), '0');
        while (digits.back() == '0')
            digits.pop_back();
        text += '.';
        text += digits;
    }
    if (negative)
        text.insert(0, 1, '-');
    return text;
}

std::optional<Money> moneyFromText(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || (dot != std::string_view::npos && frac.empty()) || frac.size() > 4)
        return std::nullopt;
    // Accumulate negatively: the negative range is one larger.
    constexpr Money minValue = std::numeric_limits<Money>::min();
    Money acc = 0;
    auto push = [&](char c) {
        if (c < '0' || c > '9')
            return false;
        const int d = c - '0';
        // Tested before multiplying, since signed overflow is undefined. Division truncates toward
        // zero, so the bound is exact: at acc -922337203685477580 the digit 8 fits and 9 does not.
        if (acc < (minValue + d) / 10)
            return false;
        acc = acc * 10 - d;
        return true;
    };
    for (char c : whole)
        if (!push(c))
            return std::nullopt;
    for (char c : frac)
        if (!push(c))
            return std::nullopt;
    // Scales to ten-thousandths: "1000.5" has accumulated 10005 and gets three zeros, giving
    // 10005000.
    for (std::size_t i = frac.size(); i < 4; ++i)
        if (!push('0'))
            return std::nullopt;
    if (negative)
        return acc;
    // The minimum has no positive counterpart, so negating it would overflow.
    if (acc == minValue)
        return std::nullopt;
    return -acc;
}

Money roundMoney(long double value)
{
    const long double r = roundHalfEven(value);
    // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
    constexpr long double limit = 9223372036854775808.0L;
    // Written as a negated range test so that NaN, which fails both comparisons, throws too.
    if (!(r >= -limit && r < limit))
        throw ERangeError("Money value out of range: the cash would exceed the limits of the table");
    return Money(r);
}
