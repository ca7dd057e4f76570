#pragma once
// The reasons of failures, as the desktop program shows them: the registry query's and the HTTP
// client's English texts, SQLite's messages and the alerts' transfer errors turned into Chinese.
// korvane-cli keeps the English texts; the desktop turns them at the edge, so that the core's
// reasons stay one text for both programs.

#include <string>
#include <string_view>

namespace ardentia {

// The reason in Chinese. A text that already reads in Chinese keeps its Chinese parts; an English
// part after a full-width colon or inside full-width brackets is turned too. An English text that
// none of the known forms matches is kept, after "错误：", so that nothing of it is lost.
std::string ChineseReason(std::string_view reason);

} // namespace ardentia
