#pragma once
// The robots' side of the signatures, as the tests' receivers check them: computed here from the
// secret with OpenSSL directly, and answered as the robots answer a bad one.

#include "tests/notify/LoopbackHttp.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace ardentia::test {

inline std::string ExpectedSign(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    unsigned char encoded[128];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

inline std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline std::string QueryValue(const std::string& target, const std::string& name) {
    const auto query = target.find('?');
    if (query == std::string::npos)
        return {};
    std::size_t start = query + 1;
    while (start <= target.size()) {
        auto end = target.find('&', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string pair = target.substr(start, end - start);
        if (pair.rfind(name + "=", 0) == 0)
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

// DingTalk: timestamp (ms) and sign in the query; errcode 310000 when the sign does not match.
inline LoopbackHttp::Answer DingtalkRobot(std::string secret) {
    return [secret](const HttpRequest& request, std::size_t) {
        const std::string timestamp = QueryValue(request.target, "timestamp");
        const std::string sign = PercentDecoded(QueryValue(request.target, "sign"));
        if (timestamp.empty() || sign != ExpectedSign(secret, timestamp + "\n" + secret))
            return HttpReply{200, R"({"errcode":310000,"errmsg":"sign not match"})"};
        return HttpReply{200, R"({"errcode":0,"errmsg":"ok"})"};
    };
}

// Feishu: timestamp (s) and sign in the JSON body; code 19021 when the sign does not match.
inline LoopbackHttp::Answer FeishuRobot(std::string secret) {
    return [secret](const HttpRequest& request, std::size_t) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.contains("timestamp") || !body.contains("sign") ||
            body["sign"] != ExpectedSign(body["timestamp"].get<std::string>() + "\n" + secret, ""))
            return HttpReply{
                200,
                R"({"code":19021,"msg":"sign match fail or timestamp is not within one hour from current time"})"};
        return HttpReply{200, R"({"code":0,"msg":"success","data":{}})"};
    };
}

} // namespace ardentia::test
