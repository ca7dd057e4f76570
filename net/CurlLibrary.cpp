/*
 * Resolves libcurl at run time: the first call to LoadCurl opens the shared library, fills each
 * function pointer of the one process-wide CurlLibrary table by name and runs libcurl's global
 * initialisation, and later calls only return that outcome. Find performs the lookup of one symbol
 * into a typed pointer. Callers get either the filled table or nullptr with a reason string, and
 * the result, success or failure, is fixed after the first call.
 */
#include "net/CurlLibrary.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace ardentia {

namespace {

// The name libcurl's runtime package installs it under (its SONAME since libcurl 7.16): the
// library the program was built against.
constexpr const char* kCurlSoname = "libcurl.so.4";

// Casts the untyped dlsym result to the exact pointer type of the table member, so callers use the
// member's declared signature; false when the library does not export the name.
template <typename Function> bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

// All four are function statics living for the whole process, which keeps the table and the
// failure text valid for every pointer LoadCurl hands out.
const CurlLibrary* LoadCurl(const char** why) {
    static CurlLibrary curl;
    static const CurlLibrary* loaded = nullptr;
    static std::string failure;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single load; since the lambda also
    // returns normally on failure, a failed load is never retried and every later call reports the
    // same reason.
    std::call_once(once, [] {
        // Kept for the life of the process: never closed.
        void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = dlerror();
            return;
        }
        // The && chain stops at the first missing name and leaves the later members unset; loaded
        // then stays null, so the partly filled table is never returned.
        const bool found = Find(library, "curl_global_init", curl.global_init) &&
                           Find(library, "curl_easy_init", curl.easy_init) &&
                           Find(library, "curl_easy_setopt", curl.easy_setopt) &&
                           Find(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                           Find(library, "curl_easy_strerror", curl.easy_strerror) &&
                           Find(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                           Find(library, "curl_multi_init", curl.multi_init) &&
                           Find(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                           Find(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                           Find(library, "curl_multi_perform", curl.multi_perform) &&
                           Find(library, "curl_multi_poll", curl.multi_poll) &&
                           Find(library, "curl_multi_info_read", curl.multi_info_read) &&
                           Find(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                           Find(library, "curl_slist_append", curl.slist_append) &&
                           Find(library, "curl_slist_free_all", curl.slist_free_all);
        if (!found) {
            failure = "libcurl.so.4 lacks a function the registry client needs";
            return;
        }
        if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = "libcurl could not be initialised";
            return;
        }
        // Set only after every lookup and the global initialisation succeeded, so a non-null
        // result always means a complete table.
        loaded = &curl;
    });
    if (!loaded && why)
        *why = failure.c_str();
    return loaded;
}

} // namespace ardentia
