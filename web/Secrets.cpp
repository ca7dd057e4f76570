#include "web/Secrets.h"

#include "text/Error.h"

#include <mutex>
#include <sodium.h>
#include <vector>

namespace ardentia::web {
namespace {

// The cost of a password hash: two passes over 19 MiB, the least that guidance for Argon2id asks
// (OWASP's password storage cheat sheet), so that a login costs a few tens of milliseconds and
// the server's memory stays small. A hash carries its own cost: raising it later keeps older
// hashes readable.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u * 1024 * 1024;

void Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw Error("libsodium cannot be initialised");
    });
}

// One hash at a time: each takes kMemLimit of memory, so concurrent logins cannot add them up.
std::mutex& HashLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::string RandomToken(std::size_t bytes) {
    Init();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string text(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(std::char_traits<char>::length(text.c_str()));
    sodium_memzero(raw.data(), raw.size());
    return text;
}

std::string Sha256Hex(std::string_view text) {
    Init();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

bool SameSecret(std::string_view a, std::string_view b) {
    Init();
    if (a.size() != b.size())
        return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HashPassword(std::string_view password) {
    Init();
    char hash[crypto_pwhash_STRBYTES];
    std::lock_guard lock(HashLock());
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Error("not enough memory to hash the password");
    return hash;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
    Init();
    const std::string stored(hash);
    if (stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    std::lock_guard lock(HashLock());
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void VerifyNothing(std::string_view password) {
    // A hash of a random password made once; verifying against it costs what a real one does.
    static const std::string dummy = HashPassword(RandomToken());
    VerifyPassword(dummy, password);
}

} // namespace ardentia::web
