#pragma once
// The alert as a mail: UTF-8 subject encoded by RFC 2047, a plain-text UTF-8 body in Base64.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

// "=?UTF-8?B?…?=" words of at most 75 characters, folded onto continuation lines, no character
// split between two words.
std::string EncodedHeaderWords(std::string_view text);

// The whole message with CRLF line ends: Date, From, To, Subject, Message-ID, MIME headers, body.
std::string MailMessage(std::string_view from, const std::vector<std::string>& to,
                        std::string_view subject, std::string_view body,
                        std::chrono::system_clock::time_point date);

// The recipients of a comma-separated list, blanks dropped.
std::vector<std::string> SplitRecipients(std::string_view list);

} // namespace ardentia
