#pragma once
// The HTTP side of the registry query: one POST of the query form to the registry's query page on
// a new client, following redirects with the same POST, with a read time-out for every wait for
// data and a callback that lets the caller's events through while the request waits.

#include "check/EventPacer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ardentia {

inline constexpr std::string_view kRegistryQueryPath = "/chaxun/ggcx_ok.jsp";
inline constexpr std::string_view kRegistryUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1;.NET CLR 2.0.50727; .NET CLR 1.1.4322)";
inline constexpr std::string_view kRegistryContentType = "application/x-www-form-urlencoded";
// The longest wait for incoming data by default (the query_timeout_s setting chooses another);
// the whole request may take longer.
inline constexpr std::chrono::milliseconds kRegistryReadTimeout{3000};
// The longest wait for a connection (a host that drops packets would hold a query for minutes).
inline constexpr std::chrono::milliseconds kRegistryConnectTimeout{10000};
inline constexpr long kRegistryMaxRedirects = 15;
// The longest answer body taken. Answer pages are a few kilobytes; whatever keeps sending past
// this is cut off and the query fails, so that no answer can take the program's memory.
inline constexpr std::size_t kRegistryMaxAnswerBytes = std::size_t{4} << 20;

struct RegistryAnswer {
    bool delivered = false; // the post went through and the final status was 2xx
    bool stopped = false;   // ended unanswered because the caller asked it to stop
    long status = 0;        // the final status code; 0 when no answer came
    std::string page;       // the final answer's body, bytes untouched; empty unless delivered
    std::string failure;    // why it was not delivered, for diagnostics
};

// Posts "cxfs=1&ym=" + domain (byte for byte, no percent-encoding) as HTTP/1.0 to
// "http://" + registryHost + kRegistryQueryPath. Never throws for a failed request: every
// failure (no connection, a read time-out, too many redirects, a status outside 2xx) comes back
// as an answer that is not delivered, and so does an answer body longer than
// kRegistryMaxAnswerBytes (the transfer is aborted there). The pacer's events are let through
// whenever they are due while the request waits.
// stop, when given, is looked at whenever the request waits (at least every 50 ms): once true, the
// request ends at once, unanswered and stopped.
// readTimeout: the longest silence of the registry after the request went out.
// proxy: the proxy setting (RegistryRouteOf): empty, directly; "env", the environment's proxy;
// otherwise a proxy address. Its login goes to the client apart from the address, so that no
// text of the client holds the password. Every failure through a proxy names it (password
// masked); a proxy that refuses, cannot be reached or is not valid fails the query as a lost
// connection does.
RegistryAnswer PostRegistryQuery(std::string_view registryHost, std::string_view domain,
                                 EventPacer& events, const std::atomic<bool>* stop = nullptr,
                                 std::string_view proxy = {},
                                 std::chrono::milliseconds readTimeout = kRegistryReadTimeout);
RegistryAnswer PostRegistryQuery(std::string_view registryHost, std::string_view domain,
                                 const LetEventsThrough& letEventsThrough = {});

} // namespace ardentia
