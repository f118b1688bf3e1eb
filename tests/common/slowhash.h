#pragma once
// A password hash that takes a while to check, for the tests of what the
// window does meanwhile.

#include <sodium.h>

#include <stdexcept>
#include <string>

// A hash as costly as the game accepts but for half the passes (256 MiB,
// 4 passes): checking it takes about half a second, long enough to see
// the window go on meanwhile. Made once per password.
inline std::string slowHash(const std::string &typed)
{
    static std::string madeFor, made;
    if (made.empty() || madeFor != typed) {
        if (sodium_init() < 0)
            throw std::runtime_error("sodium_init failed");
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(out, typed.data(), typed.size(), 4, crypto_pwhash_MEMLIMIT_MODERATE,
                                  crypto_pwhash_ALG_ARGON2ID13) != 0)
            throw std::runtime_error("crypto_pwhash_str_alg failed");
        madeFor = typed;
        made = out;
    }
    return made;
}
