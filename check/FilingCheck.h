#pragma once
// What checking one site needs besides the site itself, and what the check did to the site. The
// batch run holds one FilingCheck for its length; tests make their own.

#include "check/EventPacer.h"

#include <chrono>
#include <functional>
#include <string>

namespace ardentia {

class SiteDatabase;
class TQQWry;

struct FilingCheck {
    SiteDatabase* database = nullptr; // the result is written through its scratch statement
    const TQQWry* reader = nullptr;   // the run's IP location reader; none: no location
    std::string registryHost;         // "host" or "host:port" of the registry's query page
    EventPacer* events = nullptr;     // lets the caller's events through while the check waits
    // The clock of the check time; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
};

enum class FilingOutcome {
    Filed,       // the page held a result row: the filed-result update was written
    NotFiled,    // the page held none: the not-filed update was written
    QueryFailed, // nothing was written; the record keeps its old values
};

struct SiteResult {
    FilingOutcome outcome = FilingOutcome::QueryFailed;
    std::string isRegister; // UTF-8, as written to is_register; empty when nothing was written
};

} // namespace ardentia
