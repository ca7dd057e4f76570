#pragma once
// The console's pages: plain files from a folder, answered to GET and HEAD of any path that is
// neither the API nor the metrics, without login (they hold no data; each asks the API).

#include "web/HttpMessage.h"

#include <filesystem>
#include <optional>

namespace ardentia::web {

// The folder of the pages beside the running program: pages/ beside /proc/self/exe.
std::filesystem::path DefaultPagesFolder();

// The answer for request when its path is a page's (nullopt for the API's paths): the file with
// its content type, 404 for a name that is not a page, 405 for another method.
std::optional<HttpResponse> ServePage(const std::filesystem::path& folder, const HttpRequest& request);

} // namespace ardentia::web
