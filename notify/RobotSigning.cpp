/*
 * Computes the signatures that the DingTalk and Feishu robots check, with OpenSSL's HMAC-SHA256,
 * and the Base64 and percent-encodings they travel in. Each signer builds a text from its
 * timestamp and the secret, hashes it through HmacSha256 and Base64-encodes the digest;
 * DingtalkSignedAddress then percent-encodes that signature and appends it, with the timestamp, to
 * the robot's query string.
 */
#include "notify/RobotSigning.h"

#include "text/Error.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <vector>

namespace ardentia {
namespace {

std::string HmacSha256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure, which becomes an Error; on success length is set to the digest
    // size, 32 bytes for SHA-256.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
              &length))
        throw Error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating NUL,
    // hence the + 1; a 32-byte digest needs 4 * 11 + 1 = 45 bytes, and written (44) leaves the NUL
    // out.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int written =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()),
                       static_cast<std::size_t>(written));
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // High nibble first: '+' (0x2B) becomes "%2B", so the '+', '/' and '=' of a Base64
            // signature survive in a query value.
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string DingtalkSign(std::int64_t timestampMs, std::string_view secret) {
    // DingTalk keys the HMAC with the secret itself and signs the timestamp and the secret, one
    // line end between them.
    const std::string toSign = std::to_string(timestampMs) + "\n" + std::string(secret);
    return Base64(HmacSha256(secret, toSign));
}

std::string DingtalkSignedAddress(std::string_view address, std::int64_t timestampMs,
                                  std::string_view secret) {
    std::string signed_(address);
    signed_ += signed_.find('?') == std::string::npos ? '?' : '&';
    signed_ += "timestamp=" + std::to_string(timestampMs) +
               "&sign=" + UrlEncode(DingtalkSign(timestampMs, secret));
    return signed_;
}

std::string FeishuSign(std::int64_t timestampSeconds, std::string_view secret) {
    const std::string key = std::to_string(timestampSeconds) + "\n" + std::string(secret);
    // Feishu puts timestamp and secret into the key and signs an empty message.
    return Base64(HmacSha256(key, std::string_view("", 0)));
}

} // namespace ardentia
