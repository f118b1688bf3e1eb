// The stake text into a number: strToFloat either refuses the text with the
// exact EConvertError message or returns a finite value, and it accepts
// exactly the texts of its documented form. settle() on the same text, for
// every winner and several old cash values, throws EConvertError (exactly
// when strToFloat does) or ERangeError, or moves the cash the right way.
#include "check.h"

#include "core/errors.h"
#include "core/text.h"
#include "race/rules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

bool allDigits(std::string_view s)
{
    return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The accepted form written a second way, as an oracle: after trimming
// characters up to ' ', [+-] mantissa [eE [+-] digits], where the mantissa is
// digits with at most one '.' or ',' and at least one digit.
bool wellFormed(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    const auto e = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view exponent = s.substr(e + 1);
        if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
            exponent.remove_prefix(1);
        if (exponent.empty() || !allDigits(exponent))
            return false;
    }
    const auto sep = mantissa.find_first_of(".,");
    const std::string_view intPart = mantissa.substr(0, sep);
    const std::string_view fracPart = sep == std::string_view::npos ? std::string_view() : mantissa.substr(sep + 1);
    return allDigits(intPart) && allDigits(fracPart) && intPart.size() + fracPart.size() > 0;
}

// The same characters as the C library reads them ("," as "."); NaN when it
// does not consume them all.
long double libcValue(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    std::string normal(s);
    for (char &c : normal)
        if (c == ',')
            c = '.';
    char *end = nullptr;
    const long double v = std::strtold(normal.c_str(), &end);
    if (end != normal.c_str() + normal.size())
        return std::numeric_limits<long double>::quiet_NaN();
    return v;
}

struct Backing {
    TColor winner;
    const char *backed;
    bool wins;
};

// Who wins on which colour, written out rather than taken from the rules.
const Backing kBackings[] = {
    {clRed, "Красный", true},   {clRed, "Желтый", false},  {clRed, "", false},
    {clYellow, "Желтый", true}, {clYellow, "Белый", false},
    {clWhite, "Белый", true},   {clWhite, "белый", false}, {clWhite, "Белый ", false},
    {clNavy, "Синий", false},   {clNavy, "", false},
    {clGreen, "", false},       {clGreen, "Красный", false},
};

const Money kOldCash[] = {0, 1, -1, moneyFromUnits(1000), std::numeric_limits<Money>::max(),
                          std::numeric_limits<Money>::min()};

void checkSettle(const std::string &text, bool accepted, long double stake)
{
    if (!accepted) {
        // A refused stake fails before any arithmetic, for every player.
        for (const Backing &b : {kBackings[0], kBackings[1]}) {
            try {
                settle(0, text, b.backed, b.winner);
                FUZZ_CHECK(false);
            } catch (const EConvertError &) {
            }
        }
        return;
    }
    for (const Money old : kOldCash) {
        for (const Backing &b : kBackings) {
            FUZZ_CHECK(backsWinner(b.backed, b.winner) == b.wins);
            // A winner gains twice the stake, everyone else loses it.
            const long double delta = stake * (b.wins ? 20000.0L : -10000.0L);
            const long double exact = (long double)old + delta;
            try {
                const Money r = settle(old, text, b.backed, b.winner);
                if (delta >= 0)
                    FUZZ_CHECK(r >= old);
                if (delta <= 0)
                    FUZZ_CHECK(r <= old);
                if (std::fabs((long double)old) <= 0x1p52L && std::fabs(delta) <= 0x1p52L)
                    FUZZ_CHECK(std::fabs((long double)r - exact) <= 0.5L);
            } catch (const ERangeError &) {
                // Only a result far outside Money's range may be refused.
                FUZZ_CHECK(!(exact > -0x1p62L && exact < 0x1p62L));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    bool accepted = false;
    long double value = 0;
    try {
        value = strToFloat(text);
        accepted = true;
    } catch (const EConvertError &e) {
        // what() is a C string: a NUL in the text ends the message there, as
        // it would in any message box.
        const std::string expected = "'" + text + "' is not a valid floating point value";
        FUZZ_CHECK(std::strcmp(e.what(), expected.c_str()) == 0);
    }

    const long double libc = libcValue(text);
    if (accepted) {
        FUZZ_CHECK(std::isfinite(value));
        FUZZ_CHECK(wellFormed(text));
        FUZZ_CHECK(libc == value);
    } else {
        // Refused: not of the form, or too large to be finite.
        FUZZ_CHECK(!wellFormed(text) || !std::isfinite(libc));
    }

    checkSettle(text, accepted, value);

    // A whole stake the entry can show settles as the number it shows.
    if (accepted && value >= 0 && value <= 999 && value == std::floor(value)) {
        const int units = int(value);
        const std::string aligned = alignStake(units);
        FUZZ_CHECK(aligned.size() == 3);
        FUZZ_CHECK(strToFloat(aligned) == value);
        FUZZ_CHECK(settle(0, aligned, "", clRed) == -moneyFromUnits(units));
    }
    return 0;
}
