// Building, comparing, splitting and reading text.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);
[[gnu::format(printf, 1, 0)]] std::string vformat(const char* pattern, va_list arguments);

// Puts `index` in place of the first "%d". For patterns from outside, which must never be formats.
std::string expand_pattern(std::string_view pattern, int index);

// Without regard to the case of ASCII letters.
constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
size_t ifind(std::string_view text, std::string_view part);

inline bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Without the blanks, tabs and line ends at either end.
std::string_view trim(std::string_view text);

// Takes the first line off the text. A line ends at CRLF, or at either of the two alone.
std::string_view take_line(std::string_view& text);

// Every piece, the empty ones too; an empty text has no pieces.
std::vector<std::string_view> split(std::string_view text, char separator);

// The number that the text begins with, as strtol reads it: 0 when there is none, the nearest limit
// when it is too large. Base 0 detects "0x" and "0". The result is the same on host and target.
int32_t leading_int(std::string_view text, int base = 10);

// The same for strtoul, with the target's 32 bits: "-1" is 0xffffffff.
uint32_t leading_uint(std::string_view text, int base = 10);

// None unless the whole text is a number that fits.
std::optional<int32_t> parse_int(std::string_view text, int base = 10);

// Decimal digits and nothing else, no sign or blank, whose value fits the type.
template <typename Number>
std::optional<Number> parse_decimal(std::string_view text)
{
    Number value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc{} || result.ptr != end)
        return std::nullopt;
    return value;
}

// Two lower-case hexadecimal digits for each byte.
std::string to_hex(std::string_view bytes);

// None unless the text is pairs of hexadecimal digits.
std::optional<std::string> from_hex(std::string_view digits);

} // namespace gw
