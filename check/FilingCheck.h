#pragma once
// What checking one site needs besides the site itself, and what the check found. The batch run
// holds one FilingCheck for its length; tests make their own.

#include "check/EventPacer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

class SiteDatabase;
class TQQWry;

struct FilingCheck {
    SiteDatabase* database = nullptr; // where QueryFilingRegistry/ApplyFilingResult write
    const TQQWry* reader = nullptr;   // the run's IP location reader; none: no location
    std::string registryHost;         // "host" or "host:port" of the registry's query page
    // The proxy setting the queries go through: empty, none; "env", the environment's; otherwise
    // a proxy address (settings/ProxySetting.h).
    std::string proxy;
    // The longest wait for data from the registry (query_timeout_s).
    std::chrono::milliseconds readTimeout{3000};
    EventPacer* events = nullptr;     // lets the caller's events through while the check waits
    // The name look-up runs on a helper thread while the events are let through. False: on the
    // calling thread (no hand-over to another thread), the events waiting until it ends.
    bool lookUpBeside = true;
    // Once true, a registry query in flight ends at once, unanswered (the site is not checked).
    const std::atomic<bool>* stop = nullptr;
    // The clock of the check time; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
};

enum class FilingOutcome {
    Filed,       // the page held a result row: the filed-result update was written
    NotFiled,    // the page held none: the not-filed update was written
    QueryFailed, // nothing was written; the record keeps its old values
    NotStored,   // an answer came but the database refused it; the record keeps its old values
    NoDomain,    // the address has no query domain: not asked; only the address and location
                 // are written
};

// The five result cells of an answer, in UTF-8.
struct FiledResult {
    std::string sponsor;
    std::string licenceNo;
    std::string siteName; // goes into sitename and sitename_ba
    std::string siteUrl;  // goes into siteurl_ba
    std::string isRegister;
};

// What checking one site found, before anything is written. Texts are UTF-8.
struct SiteCheckResult {
    // Filed, NotFiled, QueryFailed or NoDomain
    FilingOutcome outcome = FilingOutcome::QueryFailed;
    bool statusOk = false;            // the final answer's status was 200 (not just 2xx)
    std::string domain;               // the query domain; empty with NoDomain
    std::optional<FiledResult> filed; // with Filed: the result row's cells
    std::string address;              // dotted IPv4; empty when the name did not resolve
    std::string location;             // country "(" area ")"; empty without one
    std::string checkTime;            // "YYYY-MM-DD HH:MM:SS", when the answer was read
    std::string failure;  // with QueryFailed: why, for diagnostics; with NoDomain: why none
    bool stopped = false; // QueryFailed because the run was stopped while the query was in flight

    bool answered() const {
        return outcome == FilingOutcome::Filed || outcome == FilingOutcome::NotFiled;
    }
    // Something to write to the record: an answer, or the address and location of a site
    // without a query domain.
    bool toStore() const { return answered() || outcome == FilingOutcome::NoDomain; }
    // The is_register text the answer gives: the fifth cell, "未备案" without a row, empty
    // without an answer.
    std::string isRegister() const;
};

// The outcome as korvane-cli and the history name it: "filed", "not_filed", "under_review" or
// "other" for an answer (by its status text, compared exactly), "unchanged" for a failed query,
// "not_stored" for a refused answer, "no_domain" for an address without a query domain.
std::string_view FilingOutcomeName(FilingOutcome outcome, std::string_view isRegister);

struct SiteResult {
    FilingOutcome outcome = FilingOutcome::QueryFailed;
    std::string isRegister; // UTF-8, as written to is_register; empty when nothing was written
};

} // namespace ardentia
