#pragma once
// Passwords are stored as Argon2id hash strings (libsodium's crypto_pwhash_str
// format, salt and parameters included). Never log either argument.

#include <string>

// A fresh salted hash of typed. Throws Exception when hashing fails
// (out of memory for the hash's working area).
std::string hashPassword(const std::string &typed);

// A stored hash matches when it verifies typed; a stored value that is not
// such a hash (hand-written, or empty) matches only the identical text.
bool passwordMatches(const std::string &stored, const std::string &typed);
