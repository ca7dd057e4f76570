/*
 * Carries one HTTP POST or one SMTP mail over a libcurl loaded at run time. Each call gets the
 * library and an easy handle, sets the shared options in Prepare and then its own, and Perform
 * drives the handle through a multi handle until it is done or abandoned. An Exchange on the
 * caller's stack holds what the callbacks share: the answer kept so far, the mail to upload and
 * its position, the cancel flag and libcurl's error text. Handles and lists are held by
 * unique_ptrs whose deleters call the same loaded library, so they are freed on every return and
 * on a throw.
 */
#include "notify/NotifyTransport.h"

#include "net/CurlLibrary.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ardentia {
namespace {

// Answers beyond 64 KiB are dropped.
constexpr std::size_t kMostAnswerBytes = 64 * 1024;

struct Exchange {
    const CurlLibrary* curl = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::string answer;
    std::string_view upload;
    std::size_t uploaded = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Keeps at most kMostAnswerBytes but reports every byte as taken, because returning less than it
// was given makes libcurl fail the transfer. A 100 KiB answer is thus cut to its first 64 KiB, and
// the transfer still succeeds.
std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    const std::size_t room = kMostAnswerBytes - std::min(kMostAnswerBytes, exchange->answer.size());
    exchange->answer.append(data, std::min(room, bytes));
    return bytes;
}

// Hands out the mail in pieces no larger than libcurl's buffer; a return of 0 once everything is
// given ends the upload.
std::size_t GiveUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = std::min(size * count, exchange->upload.size() - exchange->uploaded);
    std::memcpy(buffer, exchange->upload.data() + exchange->uploaded, bytes);
    exchange->uploaded += bytes;
    return bytes;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which Perform reports as
// "abandoned". It is called only because Prepare turns NOPROGRESS off.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* exchange = static_cast<Exchange*>(user);
    return exchange->cancel && exchange->cancel->load() ? 1 : 0;
}

struct EasyDeleter {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct MultiDeleter {
    const CurlLibrary* curl;
    void operator()(CURLM* handle) const { curl->multi_cleanup(handle); }
};
struct ListDeleter {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// On failure slist_append returns null and leaves the old list whole. On success the old head
// becomes part of the grown list, so it is released first; resetting it directly would free a node
// the new list still uses.
void Append(const CurlLibrary* curl, List& list, const std::string& item) {
    curl_slist* grown = curl->slist_append(list.get(), item.c_str());
    if (!grown)
        throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

// The options every exchange shares.
void Prepare(const CurlLibrary* curl, CURL* easy, Exchange& exchange, const TransferLimits& limits,
             const char* protocols) {
    // No signals are used, which suits transfers on several threads. Only the given protocols are
    // allowed and redirects are not followed, so nothing is sent to an address other than the one
    // set.
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The same time-out bounds both the whole transfer and the connection phase.
    curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &KeepAnswer);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl->easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
    curl->easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
    if (!limits.caFile.empty())
        curl->easy_setopt(easy, CURLOPT_CAINFO, limits.caFile.c_str());
}

// Runs the exchange through a multi handle (the functions the loaded library offers), waking at
// least every 100 ms so that a cancel is seen.
TransferResult Perform(const CurlLibrary* curl, CURL* easy, Exchange& exchange) {
    TransferResult result;
    // The multi handle is freed on return, after the easy handle is removed from it.
    const Multi multi(curl->multi_init(), MultiDeleter{curl});
    if (!multi) {
        result.error = "libcurl could not make a transfer";
        return result;
    }
    curl->multi_add_handle(multi.get(), easy);
    CURLcode code = CURLE_OK;
    for (bool finished = false; !finished;) {
        int running = 0;
        if (curl->multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl->multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                finished = true;
            }
        }
        // Running dropping to zero without a DONE message also ends the loop, leaving code at
        // CURLE_OK.
        if (!finished && running == 0)
            finished = true;
        if (!finished)
            curl->multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    curl->multi_remove_handle(multi.get(), easy);

    // Read whether or not the transfer succeeded; for SMTP it is the server's last reply code,
    // which MailOnce uses.
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    result.body = std::move(exchange.answer);
    if (code == CURLE_OK) {
        result.done = true;
        return result;
    }
    curl_off_t connectTime = 0;
    // The connect time stays 0 when no connection was made, which is how a time-out before
    // connecting counts as a failed connection.
    curl->easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    result.connectFailed = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           (result.timedOut && connectTime == 0);
    // libcurl's message names neither the path nor the query of the address.
    result.error = exchange.errorBuffer[0] ? exchange.errorBuffer : curl->easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        result.error = "abandoned";
    return result;
}

} // namespace

TransferResult PostJson(const std::string& address, const std::string& json,
                        const TransferLimits& limits) {
    const char* why = nullptr;
    const CurlLibrary* curl = LoadCurl(&why);
    if (!curl)
        return {false, false, false, 0, {}, why};
    const Easy easy(curl->easy_init(), EasyDeleter{curl});
    if (!easy)
        return {false, false, false, 0, {}, "libcurl could not make a transfer"};
    Exchange exchange;
    exchange.curl = curl;
    exchange.cancel = limits.cancel;
    Prepare(curl, easy.get(), exchange, limits, "http,https");
    List headers(nullptr, ListDeleter{curl});
    Append(curl, headers, "Content-Type: application/json; charset=utf-8");
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting for the
    // answer before the body.
    Append(curl, headers, "Expect:");
    curl->easy_setopt(easy.get(), CURLOPT_URL, address.c_str());
    curl->easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // POSTFIELDS points into json without copying it, and json outlives Perform. The explicit size
    // means the body is not measured as a C string.
    curl->easy_setopt(easy.get(), CURLOPT_POSTFIELDS, json.data());
    curl->easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(json.size()));
    curl->easy_setopt(easy.get(), CURLOPT_USERAGENT, "Ardentia");
    return Perform(curl, easy.get(), exchange);
}

TransferResult SendMail(const MailJob& job, const TransferLimits& limits) {
    const char* why = nullptr;
    const CurlLibrary* curl = LoadCurl(&why);
    if (!curl)
        return {false, false, false, 0, {}, why};
    const Easy easy(curl->easy_init(), EasyDeleter{curl});
    if (!easy)
        return {false, false, false, 0, {}, "libcurl could not make a transfer"};
    Exchange exchange;
    exchange.curl = curl;
    exchange.cancel = limits.cancel;
    exchange.upload = job.message;
    Prepare(curl, easy.get(), exchange, limits, "smtp,smtps");
    List recipients(nullptr, ListDeleter{curl});
    for (const std::string& to : job.to)
        Append(curl, recipients, "<" + to + ">");
    const std::string from = "<" + job.from + ">";
    curl->easy_setopt(easy.get(), CURLOPT_URL, job.url.c_str());
    // CURLUSESSL_ALL makes the transfer fail when TLS cannot be had; only smtp_tls = none on a
    // non-smtps address sends in the clear.
    curl->easy_setopt(easy.get(), CURLOPT_USE_SSL,
                      static_cast<long>(job.plain ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    if (!job.user.empty())
        curl->easy_setopt(easy.get(), CURLOPT_USERNAME, job.user.c_str());
    if (!job.password.empty())
        curl->easy_setopt(easy.get(), CURLOPT_PASSWORD, job.password.c_str());
    curl->easy_setopt(easy.get(), CURLOPT_MAIL_FROM, from.c_str());
    curl->easy_setopt(easy.get(), CURLOPT_MAIL_RCPT, recipients.get());
    // The upload reads the mail through GiveUpload from exchange.upload, a view of job.message
    // that stays valid until this call returns.
    curl->easy_setopt(easy.get(), CURLOPT_UPLOAD, 1L);
    curl->easy_setopt(easy.get(), CURLOPT_READFUNCTION, &GiveUpload);
    curl->easy_setopt(easy.get(), CURLOPT_READDATA, &exchange);
    curl->easy_setopt(easy.get(), CURLOPT_INFILESIZE_LARGE,
                      static_cast<curl_off_t>(job.message.size()));
    return Perform(curl, easy.get(), exchange);
}

} // namespace ardentia
