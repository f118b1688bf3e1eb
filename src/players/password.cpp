#include "players/password.h"

#include "core/errors.h"

#include <sodium.h>

#include <string_view>

namespace {

void initSodium()
{
    // sodium_init is thread-safe and idempotent; the static only saves the calls.
    static const int rc = sodium_init();
    if (rc < 0)
        throw Exception("Cannot initialise the password library");
}

bool isHash(const std::string &stored)
{
    const std::string_view s(stored);
    return s.starts_with("$argon2id$") || s.starts_with("$argon2i$");
}

// The verifier spends the memory and passes a hash string names, so a
// hand-edited "m=4194304" or "t=4294967295" would take gigabytes or hours.
// Hashes asking for more than the limits are refused without running it.
enum class Cost { Affordable, TooHigh, Malformed };

Cost costOf(std::string_view stored)
{
    const auto at = stored.find("$m=");
    if (at == std::string_view::npos)
        return Cost::Malformed;
    std::string_view rest = stored.substr(at + 3);
    // Twelve digits already exceed any limit: the number stops counting there.
    auto number = [&](unsigned long long &out) {
        std::size_t n = 0;
        out = 0;
        for (; n < rest.size() && rest[n] >= '0' && rest[n] <= '9'; ++n)
            if (n < 12)
                out = out * 10 + unsigned(rest[n] - '0');
        rest.remove_prefix(n);
        return n > 0;
    };
    unsigned long long memoryKiB = 0, passes = 0;
    if (!number(memoryKiB) || !rest.starts_with(",t="))
        return Cost::Malformed;
    rest.remove_prefix(3);
    if (!number(passes))
        return Cost::Malformed;
    return memoryKiB <= kMaxHashMemoryKiB && passes <= kMaxHashPasses ? Cost::Affordable : Cost::TooHigh;
}

static_assert(kMaxHashMemoryKiB == crypto_pwhash_MEMLIMIT_MODERATE / 1024, "libsodium's moderate memory");
static_assert(kMaxHashPasses == crypto_pwhash_argon2i_OPSLIMIT_SENSITIVE, "libsodium's strongest pass count");

} // namespace

std::string hashPassword(const std::string &typed)
{
    initSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, typed.data(), typed.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Exception("Cannot hash the password: not enough memory");
    return std::string(out);
}

PasswordCheck checkPassword(const std::string &stored, const std::string &typed)
{
    if (!isHash(stored))
        return stored == typed ? PasswordCheck::Matches : PasswordCheck::DoesNotMatch;
    initSodium();
    // The verifier wants a NUL-terminated string no longer than STRBYTES.
    if (stored.size() >= crypto_pwhash_STRBYTES || stored.find('\0') != std::string::npos)
        return PasswordCheck::DoesNotMatch;
    switch (costOf(stored)) {
    case Cost::Malformed: return PasswordCheck::DoesNotMatch;
    case Cost::TooHigh: return PasswordCheck::TooCostly;
    case Cost::Affordable: break;
    }
    return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0 ? PasswordCheck::Matches
                                                                                      : PasswordCheck::DoesNotMatch;
}

bool passwordMatches(const std::string &stored, const std::string &typed)
{
    return checkPassword(stored, typed) == PasswordCheck::Matches;
}
