#pragma once
// The console's secrets through libsodium: random session ids, CSRF and API tokens, their SHA-256,
// comparisons that take the same time whatever the texts hold, and Argon2id password hashes.
// sodium.h is included in Secrets.cpp only.

#include <cstddef>
#include <string>
#include <string_view>

namespace ardentia::web {

// A new random text of `bytes` random bytes, base64url without padding (43 characters for 32).
std::string RandomToken(std::size_t bytes = 32);

// The SHA-256 of text, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);

// Whether a and b are equal, in a time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

// The Argon2id hash of a password in libsodium's self-describing form ("$argon2id$v=19$..."),
// with a fresh salt. Throws Error when the memory for it cannot be had.
std::string HashPassword(std::string_view password);
// Whether password matches hash (a text HashPassword made). False for a malformed hash.
bool VerifyPassword(std::string_view hash, std::string_view password);
// Spends about the time VerifyPassword does, for a name that has no user: a failed login takes as
// long whether the name exists or not.
void VerifyNothing(std::string_view password);

} // namespace ardentia::web
