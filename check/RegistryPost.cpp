#include "check/RegistryPost.h"

#include "net/CurlLibrary.h"
#include "check/RegistryProxy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/socket.h>

namespace ardentia {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl, once PostRegistryQuery has loaded it: every handle is made after that.
const CurlLibrary& Curl() {
    return *LoadCurl(nullptr);
}

struct EasyDeleter {
    void operator()(CURL* easy) const { Curl().easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { Curl().multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Headers = std::unique_ptr<curl_slist, SlistDeleter>;

// Attaches an easy handle to a multi handle for the length of one transfer.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy) {}
    ~Attached() { Curl().multi_remove_handle(m_multi, m_easy); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* m_multi;
    CURL* m_easy;
};

// What the callbacks share with the request's loop. Nothing may be thrown through libcurl's C
// frames: every callback catches what it could throw and aborts the transfer instead, leaving
// the reason here.
struct Transfer {
    // The read time-out's clock: it runs from the moment a request goes out on a connection and
    // is restarted by every sign of activity on the connection. It stands still while a
    // connection is being made (the program has no connect time-out of its own).
    std::optional<Clock::time_point> since;
    std::string page;
    bool tooLong = false;                  // the body went past kRegistryMaxAnswerBytes
    const char* callbackFailure = nullptr; // what a callback caught
};

constexpr const char* kCallbackFailed = "the HTTP client's callback failed (out of memory)";

std::string tooLongText() {
    return "the answer is longer than " + std::to_string(kRegistryMaxAnswerBytes) + " bytes";
}

int onPrerequest(void* transfer, char*, char*, int, int) noexcept {
    try {
        static_cast<Transfer*>(transfer)->since = Clock::now();
        return CURL_PREREQFUNC_OK;
    } catch (...) {
        static_cast<Transfer*>(transfer)->callbackFailure = kCallbackFailed;
        return CURL_PREREQFUNC_ABORT;
    }
}

curl_socket_t onOpenSocket(void* transfer, curlsocktype, curl_sockaddr* address) noexcept {
    try {
        static_cast<Transfer*>(transfer)->since.reset();
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    } catch (...) {
        static_cast<Transfer*>(transfer)->callbackFailure = kCallbackFailed;
        return CURL_SOCKET_BAD;
    }
}

size_t onBody(char* data, size_t size, size_t count, void* sink) noexcept {
    auto& transfer = *static_cast<Transfer*>(sink);
    const size_t length = size * count;
    try {
        if (length > kRegistryMaxAnswerBytes - transfer.page.size()) {
            transfer.tooLong = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.page.append(data, length);
        return length;
    } catch (...) {
        transfer.callbackFailure = kCallbackFailed;
        return CURL_WRITEFUNC_ERROR;
    }
}

// libcurl's text of a failure without the time it took (" after 12 ms"): the same failure reads
// the same for every site, so that a run's failures can be told by their reasons.
std::string withoutTiming(std::string text) {
    for (const std::string_view unit : {" ms", " milliseconds"}) {
        for (std::size_t at = text.find(" after "); at != std::string::npos;
             at = text.find(" after ", at + 1)) {
            std::size_t end = at + 7;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            if (end > at + 7 && std::string_view(text).substr(end, unit.size()) == unit)
                text.erase(at, end + unit.size() - at);
        }
    }
    return text;
}

int waitMilliseconds(Clock::duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, kLetEventsThroughInterval.count()));
}

// Sets up the handle for the one described request. False when libcurl refuses a setting (an
// unusable host text, for one).
bool configureRoute(const CurlLibrary& curl, CURL* easy, const RegistryRoute& route,
                    const std::string& proxyUrl) {
    auto ok = [](CURLcode code) { return code == CURLE_OK; };
    // Without a proxy, "*": the client reads no environment either.
    if (!route.proxy)
        return ok(curl.easy_setopt(easy, CURLOPT_NOPROXY, "*"));
    // The list, even empty, keeps the client from reading no_proxy itself.
    return ok(curl.easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str())) &&
           ok(curl.easy_setopt(easy, CURLOPT_NOPROXY, route.noProxy.c_str())) &&
           (route.proxy->user.empty() ||
            (ok(curl.easy_setopt(easy, CURLOPT_PROXYUSERNAME, route.proxy->user.c_str())) &&
             ok(curl.easy_setopt(easy, CURLOPT_PROXYPASSWORD, route.proxy->password.c_str()))));
}

bool configure(const CurlLibrary& curl, CURL* easy, const std::string& url, const std::string& body,
               curl_slist* headers, Transfer& transfer, char* errorText) {
    auto ok = [](CURLcode code) { return code == CURLE_OK; };
    return ok(curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText)) &&
           ok(curl.easy_setopt(easy, CURLOPT_URL, url.c_str())) &&
           ok(curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http")) &&
           ok(curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http")) &&
           ok(curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) &&
           ok(curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(kRegistryConnectTimeout.count()))) &&
           ok(curl.easy_setopt(easy, CURLOPT_HTTP_VERSION,
                               static_cast<long>(CURL_HTTP_VERSION_1_0))) &&
           ok(curl.easy_setopt(easy, CURLOPT_POST, 1L)) &&
           ok(curl.easy_setopt(easy, CURLOPT_POSTFIELDS, body.data())) &&
           ok(curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(body.size()))) &&
           ok(curl.easy_setopt(easy, CURLOPT_USERAGENT, kRegistryUserAgent.data())) &&
           ok(curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers)) &&
           ok(curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L)) &&
           ok(curl.easy_setopt(easy, CURLOPT_MAXREDIRS, kRegistryMaxRedirects)) &&
           ok(curl.easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL))) &&
           ok(curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, onPrerequest)) &&
           ok(curl.easy_setopt(easy, CURLOPT_PREREQDATA, &transfer)) &&
           ok(curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket)) &&
           ok(curl.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer)) &&
           ok(curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody)) &&
           ok(curl.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer)) &&
           // A length past the cap that a response announces (a redirect's included) is refused
           // before its body comes; onBody cuts off a body that announces none.
           ok(curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(kRegistryMaxAnswerBytes)));
}

RegistryAnswer failed(std::string why, long status = 0) {
    RegistryAnswer answer;
    answer.status = status;
    answer.failure = std::move(why);
    return answer;
}

// The query on the given route.
RegistryAnswer postThrough(std::string_view registryHost, std::string_view domain,
                           EventPacer& events, const std::atomic<bool>* stop,
                           const RegistryRoute& route, std::chrono::milliseconds readTimeout);

} // namespace

RegistryAnswer PostRegistryQuery(std::string_view registryHost, std::string_view domain,
                                 const LetEventsThrough& letEventsThrough) {
    EventPacer events(letEventsThrough);
    return PostRegistryQuery(registryHost, domain, events);
}

RegistryAnswer PostRegistryQuery(std::string_view registryHost, std::string_view domain,
                                 EventPacer& events, const std::atomic<bool>* stop,
                                 std::string_view proxy, std::chrono::milliseconds readTimeout) {
    const RegistryRoute route = RegistryRouteOf(proxy);
    if (!route.problem.empty())
        return failed(route.problem);
    RegistryAnswer answer = postThrough(registryHost, domain, events, stop, route, readTimeout);
    if (!answer.delivered && route.proxy)
        answer.failure += " (" + route.named() + ")";
    return answer;
}

namespace {

RegistryAnswer postThrough(std::string_view registryHost, std::string_view domain,
                           EventPacer& events, const std::atomic<bool>* stop,
                           const RegistryRoute& route, std::chrono::milliseconds readTimeout) {
    const char* unavailable = nullptr;
    const CurlLibrary* curl = LoadCurl(&unavailable);
    if (!curl)
        return failed(std::string("the HTTP client library could not be loaded: ") + unavailable);
    const std::string url = "http://" + std::string(registryHost) + std::string(kRegistryQueryPath);
    const std::string body = "cxfs=1&ym=" + std::string(domain);

    // Declared before the handles that point at them, so that they outlive the handles.
    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = {};

    // A new client for every call: nothing (connection, cookies, redirects) carries over.
    Multi multi(curl->multi_init());
    Easy easy(curl->easy_init());
    Headers headers;
    for (const char* line : {"Content-Type: application/x-www-form-urlencoded",
                             "Connection: keep-alive", "Accept: text/html, */*"}) {
        curl_slist* longer = curl->slist_append(headers.get(), line);
        if (!longer)
            return failed("out of memory");
        headers.release();
        headers.reset(longer);
    }
    if (!multi || !easy)
        return failed("the HTTP client could not be made");
    const std::string proxyUrl = route.proxy ? route.proxy->url() : std::string();
    if (!configure(*curl, easy.get(), url, body, headers.get(), transfer, errorText) ||
        !configureRoute(*curl, easy.get(), route, proxyUrl))
        return failed(errorText[0] ? errorText : "the request could not be set up for " + url);
    if (curl->multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return failed("the HTTP client could not start");
    const Attached attached(multi.get(), easy.get());

    for (;;) {
        int running = 0;
        if (curl->multi_perform(multi.get(), &running) != CURLM_OK)
            return failed("the HTTP client failed");
        if (running == 0)
            break;

        if (transfer.since && Clock::now() - *transfer.since >= readTimeout)
            return failed("no data from the registry for " + std::to_string(readTimeout.count()) +
                          " ms");
        events.letThroughWhenDue();
        if (stop && stop->load()) {
            RegistryAnswer stopped = failed("stopped before the registry answered");
            stopped.stopped = true;
            return stopped;
        }

        auto wait = events.untilDue();
        if (transfer.since)
            wait = std::min(wait, Clock::duration(readTimeout) -
                                      (Clock::now() - *transfer.since));
        int active = 0;
        if (curl->multi_poll(multi.get(), nullptr, 0, waitMilliseconds(wait), &active) != CURLM_OK)
            return failed("the HTTP client failed while waiting");
        if (active > 0 && transfer.since)
            transfer.since = Clock::now();
    }

    int queued = 0;
    CURLcode result = CURLE_OK;
    while (const CURLMsg* message = curl->multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    }
    long status = 0;
    curl->easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (transfer.callbackFailure)
        return failed(transfer.callbackFailure, status);
    if (transfer.tooLong || result == CURLE_FILESIZE_EXCEEDED)
        return failed(tooLongText(), status);
    if (result != CURLE_OK)
        return failed(withoutTiming(errorText[0] ? errorText : curl->easy_strerror(result)),
                      status);
    if (status == 407 && route.proxy)
        return failed("the proxy refused the request: status 407 (proxy authentication required)",
                      status);
    if (status < 200 || status > 299)
        return failed("the registry answered with status " + std::to_string(status), status);

    RegistryAnswer answer;
    answer.delivered = true;
    answer.status = status;
    answer.page = std::move(transfer.page);
    return answer;
}

} // namespace

} // namespace ardentia
