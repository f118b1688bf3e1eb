#pragma once
// Passwords are stored as Argon2id hash strings (libsodium's crypto_pwhash_str
// format, salt and parameters included). Never log either argument.

#include <string>

// A fresh salted hash of typed. Throws Exception when hashing fails
// (out of memory for the hash's working area).
std::string hashPassword(const std::string &typed);

// The most a stored hash may ask of the verifier: libsodium's moderate
// memory (256 MiB) and its strongest pass count (8). A hash made with more,
// such as libsodium's "sensitive" 1 GiB, is not verified: that would stall
// the game for seconds and take a gigabyte.
inline constexpr unsigned long long kMaxHashMemoryKiB = 262144;
inline constexpr unsigned long long kMaxHashPasses = 8;

enum class PasswordCheck { Matches, DoesNotMatch, TooCostly };

// A stored hash matches when it verifies typed; a stored value that is not
// such a hash (hand-written, or empty) matches only the identical text.
// TooCostly: the hash asks for more than the limits above, so it was not
// checked at all.
PasswordCheck checkPassword(const std::string &stored, const std::string &typed);
bool passwordMatches(const std::string &stored, const std::string &typed);
