// Money to text and back: every Money survives moneyToText -> moneyFromText,
// every text moneyFromText accepts comes back from moneyToText as the same
// value (and unchanged when it was already in canonical form), and
// roundMoney either fits a value within half a ten-thousandth or refuses it.
#include "check.h"

#include "core/errors.h"
#include "core/money.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The form moneyToText promises: -?digits(.digits, no trailing zero)?, no
// leading zeros, no "-0".
bool isCanonical(std::string_view t)
{
    std::string_view s = t;
    const bool negative = !s.empty() && s.front() == '-';
    if (negative)
        s.remove_prefix(1);
    const auto dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (whole.empty() || (whole.size() > 1 && whole.front() == '0'))
        return false;
    if (dot != std::string_view::npos && (frac.empty() || frac.size() > 4 || frac.back() == '0'))
        return false;
    for (char c : whole)
        if (c < '0' || c > '9')
            return false;
    for (char c : frac)
        if (c < '0' || c > '9')
            return false;
    if (negative && whole == "0" && frac.empty())
        return false;
    return true;
}

void checkMoney(Money m)
{
    const std::string text = moneyToText(m);
    FUZZ_CHECK(isCanonical(text));
    const auto back = moneyFromText(text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (const auto parsed = moneyFromText(text)) {
        const std::string again = moneyToText(*parsed);
        FUZZ_CHECK(moneyFromText(again) == parsed);
        if (isCanonical(text))
            FUZZ_CHECK(again == text);
    }

    // The same bytes read as a Money and as a double, little-endian.
    if (size >= 8) {
        std::int64_t m;
        std::memcpy(&m, data, 8);
        checkMoney(m);
        double d;
        std::memcpy(&d, data, 8);
        // Below 2^63 a double is at most 2^63 - 1024, so it rounds into range.
        const bool fits = d >= -0x1p63 && d < 0x1p63;
        try {
            const Money r = roundMoney(d);
            FUZZ_CHECK(fits);
            FUZZ_CHECK(std::fabs((long double)r - (long double)d) <= 0.5L);
            checkMoney(r);
        } catch (const ERangeError &) {
            FUZZ_CHECK(!fits);
        }
    }
    return 0;
}
