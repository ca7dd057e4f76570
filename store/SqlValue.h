/*
 * Keeps one of three alternatives in a variant, with implicit constructors so that callers can
 * pass literals, strings, integers or optional texts straight into Connection::run's value list.
 */
#pragma once
// A value bound to a statement: no value (NULL), an integer or a UTF-8 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ardentia {

class SqlValue {
public:
    SqlValue() = default; // NULL
    SqlValue(std::nullptr_t) {}
    SqlValue(std::nullopt_t) {}
    SqlValue(std::int64_t number) : m_value(number) {}
    // An exact match for plain int literals, stored widened to int64.
    SqlValue(int number) : m_value(std::int64_t{number}) {}
    SqlValue(std::string text) : m_value(std::move(text)) {}
    SqlValue(std::string_view text) : m_value(std::string(text)) {}
    // Without this, a string literal would be ambiguous between the std::string and string_view
    // constructors.
    SqlValue(const char* text) : m_value(std::string(text)) {}
    // An empty optional stays NULL.
    SqlValue(const std::optional<std::string>& text) {
        if (text)
            m_value = *text;
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    // Each accessor returns null when the value holds another alternative.
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&m_value); }
    const std::string* text() const { return std::get_if<std::string>(&m_value); }

private:
    std::variant<std::monostate, std::int64_t, std::string> m_value;
};

} // namespace ardentia
