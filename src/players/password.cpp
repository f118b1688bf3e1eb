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

bool passwordMatches(const std::string &stored, const std::string &typed)
{
    if (!isHash(stored))
        return stored == typed;
    initSodium();
    // The verifier wants a NUL-terminated string no longer than STRBYTES.
    if (stored.size() >= crypto_pwhash_STRBYTES || stored.find('\0') != std::string::npos)
        return false;
    return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
}
