#pragma once
// The signatures of the DingTalk and Feishu group robots, and the encodings they and mail need.

#include <cstdint>
#include <string>
#include <string_view>

namespace ardentia {

// Base64 (standard alphabet, padded) of bytes.
std::string Base64(std::string_view bytes);
// Percent-encoding of everything but letters, digits and -._~ (as a query value).
std::string UrlEncode(std::string_view text);

// DingTalk: Base64 of HMAC-SHA256 keyed with the secret over "<timestamp ms>\n<secret>", not yet
// URL-encoded.
std::string DingtalkSign(std::int64_t timestampMs, std::string_view secret);
// The robot's address with "&timestamp=…&sign=…" appended ("?" when it has no query).
std::string DingtalkSignedAddress(std::string_view address, std::int64_t timestampMs,
                                  std::string_view secret);

// Feishu: Base64 of HMAC-SHA256 keyed with "<timestamp s>\n<secret>" over an empty message.
std::string FeishuSign(std::int64_t timestampSeconds, std::string_view secret);

} // namespace ardentia
