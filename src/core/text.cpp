/*
 * Reads numbers from text, tells the time as a fraction of a day, and prepares text for messages.
 * A number is first checked by a scan that builds a plain copy of it, and the C library converts
 * only that copy. Times are doubles counted in days, and the long time text is built from the same
 * whole seconds that callers can ask for, so the two agree. The functions share no state of their
 * own.
 */
#include "core/text.h"

#include "core/errors.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

long double strToFloat(std::string_view text)
{
    std::string_view s = text;
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and so
    // be trimmed as blanks.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);

    // Never returns: the long double type only lets callers write return fail(). The message
    // quotes the text as given, before trimming.
    auto fail = [&]() -> long double {
        constexpr std::string_view format = "'%s' is not a valid floating point value";
        const std::size_t at = format.find("%s");
        std::string message(format.substr(0, at));
        message += text;
        message += format.substr(at + 2);
        throw EConvertError(message);
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    // Validate the form ourselves; strtold alone accepts hex, "inf", "nan".
    std::string normal;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        normal += s[i++];
    // Counts digits on both sides of the separator, so "5." and ",5" pass while "-" and "." fail.
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        normal += s[i++];
        ++digits;
    }
    // Only one separator is taken: "1,5" becomes "1.5", while "1,000.5" stops at the point and
    // fails below as leftover text.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        normal += '.';
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            normal += s[i++];
            ++digits;
        }
    }
    if (digits == 0)
        return fail();
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            normal += s[i++];
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) {
            normal += s[i++];
            ++expDigits;
        }
        if (expDigits == 0)
            return fail();
    }
    if (i != s.size())
        return fail();
    const long double value = std::strtold(normal.c_str(), nullptr);
    // An exponent too large, as in "1e99999", converts to infinity and is refused like malformed
    // text.
    if (!std::isfinite(value))
        return fail();
    return value;
}

double timeOfDay()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto sinceSecond = now - std::chrono::system_clock::from_time_t(t);
    const double ms = double(std::chrono::duration_cast<std::chrono::microseconds>(sinceSecond).count()) / 1000.0;
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
    return seconds / 86400.0;
}

// From 23:59:58 to 0:00:03 the difference is -86395 s; taking away its floor, -1 day, leaves 5 s.
long long wholeSecondsOfDay(double days)
{
    // Only the time part counts, as for a time of day; a negative difference
    // (a race across midnight) wraps into the day.
    double frac = days - std::floor(days);
    // Round to milliseconds first so 4.9999999 s from float error shows as 5.
    auto totalMs = static_cast<long long>(std::llround(frac * 86400000.0));
    // A fraction just under 1 can round up to 86400000 ms, which must become 0 to stay within the
    // day.
    totalMs %= 86400000LL;
    return totalMs / 1000;
}

std::string timeToLongText(double days)
{
    const long long totalSeconds = wholeSecondsOfDay(days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", totalSeconds / 3600, (totalSeconds / 60) % 60,
                  totalSeconds % 60);
    return buf;
}

std::string escapedControls(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = byteAt(i);
        // The lead byte gives the sequence's length; 0 marks a byte to escape, such as a
        // continuation byte with no lead.
        std::size_t length = b < 0x80 ? (b >= 0x20 && b != 0x7f ? 1 : 0)
                             : b >= 0xc2 && b <= 0xdf ? 2
                             : b >= 0xe0 && b <= 0xef ? 3
                             : b >= 0xf0 && b <= 0xf4 ? 4
                                                      : 0;
        // Must come before the loop below, which would otherwise read past the end of a truncated
        // sequence.
        if (length > 1 && i + length > text.size())
            length = 0;
        for (std::size_t k = 1; k < length; ++k)
            if ((byteAt(i + k) & 0xc0) != 0x80)
                length = 0;
        // U+0080 to U+009F: C1 controls, which terminals act on as well.
        if (length == 2 && b == 0xc2 && byteAt(i + 1) < 0xa0)
            length = 0;
        // Only one byte is consumed, so scanning resumes at the next: 0xE2 followed by "A" gives
        // "\xE2A".
        if (length == 0) {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}
