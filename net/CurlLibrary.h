#pragma once
// libcurl, loaded when the first request is made rather than when the program starts: for the
// registry query (check/) and the alerts (notify/) alike. Most commands of korvane-cli never
// query the registry, and loading libcurl with the score of libraries it needs takes longer than
// some whole commands.

#include <curl/curl.h>

namespace ardentia {

// The functions of libcurl the registry client and the alerts call, with libcurl's own types.
struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The library, loaded and initialised once for the process (any thread may ask first); nullptr
// when it cannot be loaded, with the reason in *why (valid for the life of the process).
const CurlLibrary* LoadCurl(const char** why);

} // namespace ardentia
