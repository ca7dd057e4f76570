#pragma once
// The text form in which checkdate is stored.

#include <chrono>
#include <string>

namespace ardentia {

// The local date and time of the given moment as "YYYY-MM-DD HH:MM:SS", the form the checkdate
// column takes.
std::string CheckDateText(std::chrono::system_clock::time_point when);

} // namespace ardentia
