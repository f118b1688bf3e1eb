// Password matching with arbitrary stored values: the input is
// "stored\ntyped" (stored without a newline). A stored value that does not
// start like an Argon2i/Argon2id hash string matches exactly the identical
// text, a hash-like one never matches its own text; any stored value,
// hash-like or garbage, returns without crashing. "*" as stored stands for a
// real hash of "secret", made once with the cheapest parameters so that
// verifying it costs microseconds.
#include "check.h"

#include "players/password.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string g_cheapHash;

// The prefixes of the hash strings libsodium writes and verifies.
bool looksLikeHash(std::string_view s)
{
    return s.starts_with("$argon2id$") || s.starts_with("$argon2i$");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (sodium_init() < 0)
        std::abort();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, "secret", 6, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        std::abort();
    g_cheapHash = out;
    // The program's own hash, once: it is slow by design.
    const std::string real = hashPassword("secret");
    FUZZ_CHECK(passwordMatches(real, "secret"));
    FUZZ_CHECK(!passwordMatches(real, "Secret"));
    FUZZ_CHECK(!passwordMatches(real, real));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto newline = input.find('\n');
    std::string stored(input.substr(0, newline));
    const std::string typed(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

    if (stored == "*") {
        FUZZ_CHECK(passwordMatches(g_cheapHash, typed) == (typed == "secret"));
        return 0;
    }

    const bool matches = passwordMatches(stored, typed);
    if (!looksLikeHash(stored))
        FUZZ_CHECK(matches == (stored == typed));
    else if (matches)
        // Only a hash verifies, and no hash verifies its own text.
        FUZZ_CHECK(stored != typed);
    // The typed text as a stored value: plain texts match themselves.
    if (!looksLikeHash(typed))
        FUZZ_CHECK(passwordMatches(typed, typed));
    return 0;
}
