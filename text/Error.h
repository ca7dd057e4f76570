#pragma once
// The one general kind of error the core raises: a message text for the user, nothing more.

#include <stdexcept>
#include <string>

namespace ardentia {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace ardentia
