/*
 * Converts single stored values between SQL statements and the program's own forms: bound
 * parameter, plain text, message literal and money. StoredValue carries a type tag, and every
 * conversion switches on that tag to pick the member that holds the data, text and blobs sharing
 * the string. The two text forms differ in purpose: one gives the bare value, while the other
 * quotes, escapes and shortens it for messages. Nothing here keeps state between calls.
 */
#include "db/values.h"

#include "core/errors.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
using Type = ValueType;

// The limit counts input bytes, not digits: with 64, a blob of 65 bytes gives 128 digits, the
// closing quote and then "...".
std::string hexLiteral(std::string_view bytes, std::size_t limit)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "x'";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += '\'';
    if (bytes.size() > limit)
        out += "...";
    return out;
}
} // namespace

void bindValue(Statement &st, int index, const StoredValue &v)
{
    switch (v.type) {
    case Type::Integer: st.bindInt64(index, v.i); break;
    case Type::Real: st.bindDouble(index, v.r); break;
    case Type::Text:
    case Type::Blob: st.bindText(index, v.s); break;
    case Type::Null: st.bindNull(index); break;
    }
}

StoredValue columnValue(const Statement &st, int column)
{
    StoredValue v;
    // The type must be read first, because it decides which member is filled.
    v.type = st.columnType(column);
    switch (v.type) {
    case Type::Integer: v.i = st.columnInt64(column); break;
    case Type::Real: v.r = st.columnDouble(column); break;
    case Type::Text:
    case Type::Blob: v.s = st.columnText(column); break;
    case Type::Null: break;
    }
    return v;
}

// Walks one whole character per turn; an empty string passes.
bool printableUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF, so
        // both give -1, as does a stray continuation byte.
        const int extra = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : -1;
        // Refuses a character cut off by the end of the string, which keeps the reads through next
        // inside it.
        if (extra < 0 || i + std::size_t(extra) >= s.size())
            return false;
        const auto next = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        for (int k = 1; k <= extra; ++k)
            if ((next(std::size_t(k)) & 0xc0) != 0x80)
                return false;
        // These leads narrow their second byte: E0 and F0 to exclude overlong forms, ED
        // surrogates, F4 values above U+10FFFF.
        if ((c == 0xe0 && next(1) < 0xa0) || (c == 0xed && next(1) > 0x9f) || (c == 0xf0 && next(1) < 0x90) ||
            (c == 0xf4 && next(1) > 0x8f))
            return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

std::string storedText(const StoredValue &v)
{
    switch (v.type) {
    case Type::Integer: return std::to_string(v.i);
    case Type::Real: {
        char text[64];
        // Fifteen digits hide binary noise: the sum 0.1 + 0.2 reads "0.3", though storedLiteral
        // shows 0.30000000000000004.
        std::snprintf(text, sizeof text, "%.15g", v.r);
        return text;
    }
    case Type::Text:
    case Type::Blob: return v.s;
    case Type::Null: return {};
    }
    return {};
}

std::string storedLiteral(const StoredValue &v)
{
    constexpr std::size_t kLimit = 64;
    switch (v.type) {
    case Type::Null: return "NULL";
    case Type::Integer: return std::to_string(v.i);
    case Type::Real: {
        if (std::isnan(v.r))
            return "NaN";
        if (std::isinf(v.r))
            return v.r < 0 ? "-Inf" : "Inf";
        // The shortest of the usual forms that reads back as the same number.
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", v.r);
        if (std::strtod(text, nullptr) != v.r)
            std::snprintf(text, sizeof text, "%.17g", v.r);
        return text;
    }
    case Type::Text:
        if (printableUtf8(v.s)) {
            std::string out = "'";
            // Counts bytes of the value, so a doubled quote counts once. A two-byte character
            // starting at offset 63 is still finished, and exactly 64 bytes get no "...".
            std::size_t n = 0;
            for (char c : v.s) {
                // Cut between characters, never inside one.
                if (n >= kLimit && (static_cast<unsigned char>(c) & 0xc0) != 0x80) {
                    out += "'...";
                    return out;
                }
                out += c;
                if (c == '\'')
                    out += c;
                ++n;
            }
            return out + "'";
        }
        return hexLiteral(v.s, kLimit);
    case Type::Blob: return hexLiteral(v.s, kLimit);
    }
    return {};
}

Money storedMoney(const StoredValue &v, std::string_view field)
{
    switch (v.type) {
    case Type::Null: return 0;
    // Already in ten-thousandths: 15000 stands for 1.5.
    case Type::Integer: return v.i;
    case Type::Real:
        try {
            // The failure is caught only to throw one that names the value and the field.
            return roundMoney(v.r);
        } catch (const Exception &) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", v.r);
            throw EDatabaseError(std::string("Value ") + text + " of field '" + std::string(field) + "' is out of range");
        }
    case Type::Text:
    case Type::Blob: break;
    }
    // Only text and blobs get here, and both are parsed as money text.
    if (auto m = moneyFromText(v.s))
        return *m;
    throw EDatabaseError("'" + v.s + "' is not a valid value for field '" + std::string(field) + "'");
}
