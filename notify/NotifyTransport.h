#pragma once
// One exchange of an alert through libcurl (loaded at first use, as the registry client loads
// it): an HTTP POST of a JSON body, or a mail handed to an SMTP server. Bounded in time and in
// what it keeps of the answer, and stoppable from another thread.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace ardentia {

struct TransferLimits {
    std::chrono::milliseconds timeout{10000}; // the whole exchange, connection included
    std::string caFile; // certificates to trust instead of the system's; empty: the system's
    const std::atomic<bool>* cancel = nullptr; // set: the exchange is abandoned
};

struct TransferResult {
    bool done = false;          // the exchange went through (any HTTP status)
    bool connectFailed = false; // no connection was made (refused, no route, name unknown)
    bool timedOut = false;
    long status = 0;   // HTTP status, or the SMTP server's last reply code
    std::string body;  // the answer, at most 64 KiB of it
    std::string error; // what went wrong, when !done (no address in it)
};

TransferResult PostJson(const std::string& address, const std::string& json,
                        const TransferLimits& limits);

struct MailJob {
    std::string url;    // smtp://host:port or smtps://host:port
    bool plain = false; // no TLS at all (smtp:// only)
    std::string user, password;
    std::string from;
    std::vector<std::string> to;
    std::string message; // the whole message, headers and body, CRLF line ends
};

TransferResult SendMail(const MailJob& job, const TransferLimits& limits);

} // namespace ardentia
