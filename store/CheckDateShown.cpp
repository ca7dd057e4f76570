#include "store/CheckDateShown.h"

namespace ardentia {

std::string ShownCheckDate(std::string_view stored) {
    // "YYYY-MM-DD HH:MM:SS": 19 characters, the time from position 11.
    if (stored.size() == 19 && stored[10] == ' ' && stored.substr(11) == "00:00:00")
        return std::string(stored.substr(0, 10));
    return std::string(stored);
}

} // namespace ardentia
