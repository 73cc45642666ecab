#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace gw {
namespace {

bool same_letter(char a, char b)
{
    return ascii_lower(a) == ascii_lower(b);
}

} // namespace

std::string format(const char* pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    std::string text = vformat(pattern, arguments);
    va_end(arguments);
    return text;
}

std::string vformat(const char* pattern, va_list arguments)
{
    char small[1024];
    va_list first_try;
    va_copy(first_try, arguments);
    const auto length =
        static_cast<size_t>(std::max(std::vsnprintf(small, sizeof small, pattern, first_try), 0));
    va_end(first_try);
    if (length < sizeof small)
        return {small, length};

    std::string text(length, '\0');
    std::vsnprintf(text.data(), length + 1, pattern, arguments);
    return text;
}

std::string expand_pattern(std::string_view pattern, int index)
{
    std::string text{pattern};
    if (const size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(index));
    return text;
}

bool iequals(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_letter);
}

bool istarts_with(std::string_view text, std::string_view prefix)
{
    return iequals(text.substr(0, prefix.size()), prefix);
}

size_t ifind(std::string_view text, std::string_view part)
{
    const auto at = std::search(text.begin(), text.end(), part.begin(), part.end(), same_letter);
    if (at == text.end() && !part.empty())
        return std::string_view::npos;
    return static_cast<size_t>(at - text.begin());
}

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    text.remove_prefix(std::min(text.find_first_not_of(blanks), text.size()));
    return text.substr(0, text.find_last_not_of(blanks) + 1);
}

std::string_view take_line(std::string_view& text)
{
    // Many times faster than find_first_of, which calls memchr for every character.
    const auto is_line_end = [](char c) { return c == '\r' || c == '\n'; };
    const std::string_view line{text.begin(), std::find_if(text.begin(), text.end(), is_line_end)};
    text.remove_prefix(line.size());
    text.remove_prefix(text.starts_with("\r\n") ? 2 : std::min<size_t>(text.size(), 1));
    return line;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (size_t from = 0; !text.empty() && from <= text.size();) {
        const size_t to = std::min(text.find(separator, from), text.size());
        pieces.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return pieces;
}

int32_t leading_int(std::string_view text, int base)
{
    const long long value = std::strtoll(std::string{text}.c_str(), nullptr, base);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

uint32_t leading_uint(std::string_view text, int base)
{
    const long long value = std::strtoll(std::string{text}.c_str(), nullptr, base);
    constexpr long long limit = UINT32_MAX;
    return value > limit || value < -limit ? UINT32_MAX : static_cast<uint32_t>(value);
}

std::optional<int32_t> parse_int(std::string_view text, int base)
{
    const std::string copy{text};
    char* end = nullptr;
    const long long value = std::strtoll(copy.c_str(), &end, base);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::in_range<int32_t>(value))
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string to_hex(std::string_view bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::optional<std::string> from_hex(std::string_view digits)
{
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const char* pair = digits.data() + i;
        uint8_t byte = 0;
        if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2)
            return std::nullopt;
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

} // namespace gw
