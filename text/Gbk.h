#pragma once
// The one conversion between the system's 8-bit texts (GBK, code page 936) and the UTF-8 held by
// the database and the screen.

#include <string>
#include <string_view>

namespace ardentia {

// UTF-8 to GBK. A character GBK cannot hold, and every byte that is not valid UTF-8, becomes "?".
std::string Utf8ToGbk(std::string_view utf8);
// The same appended to out.
void AppendUtf8AsGbk(std::string& out, std::string_view utf8);

// GBK to UTF-8. A byte that starts no valid GBK character (or a lead byte cut off at the end)
// becomes "?".
std::string GbkToUtf8(std::string_view gbk);

} // namespace ardentia
