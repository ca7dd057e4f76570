/*
 * Builds the text of an alert mail: MailMessage writes the headers in a fixed order, encodes the
 * subject through EncodedHeaderWords, and turns the body into CRLF text sent as Base64.
 * SplitRecipients turns a comma-separated list into the addresses placed in the To header. Dates
 * are written in UTC, and the time, the process id and a process-wide counter together keep the
 * Message-IDs one process builds distinct.
 */
#include "notify/MailMessage.h"

#include "notify/RobotSigning.h"

#include <atomic>
#include <ctime>
#include <unistd.h>

namespace ardentia {
namespace {

// Raw bytes per encoded word: 45 bytes give 60 Base64 characters, 72 with "=?UTF-8?B?" and "?=".
constexpr std::size_t kWordBytes = 45;

// Only spaces and tabs are removed; CR, LF and other whitespace stay.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// Day and month names come from fixed tables, so the text does not depend on the process locale;
// the zone is always +0000 because the time is broken down in UTC.
std::string RfcDate(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

} // namespace

// Cuts text into chunks of at most kWordBytes bytes; when the byte just after a cut is a UTF-8
// continuation byte (10xxxxxx) the cut moves back to the start of that character. For example, 44
// ASCII bytes followed by a three-byte character give a first word of 44 bytes (60 Base64
// characters), and the character opens the next word. Each word after the first starts a folded
// line with CRLF and a space; empty text gives an empty string.
std::string EncodedHeaderWords(std::string_view text) {
    std::string words;
    while (!text.empty()) {
        std::size_t take = std::min(kWordBytes, text.size());
        while (take < text.size() && take > 0 &&
               (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
            --take;
        // Reached only when every byte from the chunk's start is a continuation byte, as in text
        // that is not UTF-8; the fixed length is then taken so the loop still advances.
        if (take == 0)
            take = std::min(kWordBytes, text.size());
        if (!words.empty())
            words += "\r\n ";
        words += "=?UTF-8?B?" + Base64(text.substr(0, take)) + "?=";
        text.remove_prefix(take);
    }
    return words;
}

// Splits at every comma and trims each part; empty parts are dropped, so "a,, b ," gives "a" and
// "b", and an empty list gives no recipients.
std::vector<std::string> SplitRecipients(std::string_view list) {
    std::vector<std::string> recipients;
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        std::string one = Trimmed(list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!one.empty())
            recipients.push_back(std::move(one));
        if (comma == std::string_view::npos)
            return recipients;
        start = comma + 1;
    }
}

std::string MailMessage(std::string_view from, const std::vector<std::string>& to,
                        std::string_view subject, std::string_view body,
                        std::chrono::system_clock::time_point date) {
    // Atomic, so messages built at the same time on several threads still get distinct numbers.
    static std::atomic<unsigned> sequence{0};
    // The Message-ID domain is the text after the sender's last '@', or localhost when there is no
    // '@'.
    const auto at = from.rfind('@');
    const std::string domain =
        at == std::string_view::npos ? std::string("localhost") : std::string(from.substr(at + 1));
    const auto stamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());

    std::string message;
    message += "Date: " + RfcDate(date) + "\r\n";
    message += "From: <" + std::string(from) + ">\r\n";
    message += "To: ";
    for (std::size_t i = 0; i < to.size(); ++i)
        message += (i ? ",\r\n <" : "<") + to[i] + ">";
    message += "\r\n";
    message += "Subject: " + EncodedHeaderWords(subject) + "\r\n";
    message += "Message-ID: <ardentia." + std::to_string(stamp.count()) + "." +
               std::to_string(::getpid()) + "." + std::to_string(++sequence) + "@" + domain +
               ">\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "\r\n";
    // The body's own line ends as CRLF, then Base64 in lines of 76 characters.
    std::string crlf;
    for (const char c : body) {
        // A lone LF gets a CR before it; an LF already preceded by CR is copied as it is, so CRLF
        // input is not doubled.
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    const std::string encoded = Base64(crlf);
    // The Base64 text is cut into 76-character lines, each ending in CRLF; the last line may be
    // shorter.
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        message += encoded.substr(i, 76) + "\r\n";
    return message;
}

} // namespace ardentia
